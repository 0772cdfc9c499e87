// What the service client needs from the host bridge (client/host/index.ts). Types only: the bridge
// itself lives beside this file.
export interface HostBridgeForClient {
  isHosted(): boolean;
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  hostFetch(input: string | URL | Request, init?: RequestInit): Promise<Response>;
  openUrl(url: string): Promise<void>;
}
