import { hostFetch, isHosted as hostBridgePresent, openUrl } from './host/index';
import { serviceOrigin } from './config';

export type RequestAddress = string | URL | Request;

/** True inside the desktop host (its command bridge is present in the page). */
export function isHosted(): boolean {
  return hostBridgePresent();
}

/** Browser mode: the same interface layer served to an ordinary browser. */
export function isBrowserMode(): boolean {
  return !isHosted();
}

/**
 * The raw transport, without authentication. Inside the host every request goes through the host's
 * HTTP facility (the web view may not reach the service itself); in a browser the page's own fetch is
 * used. Both answer a fetch `Response` and cancel on the caller's signal.
 */
export function transportFetch(input: RequestAddress, init?: RequestInit): Promise<Response> {
  if (isHosted()) return hostFetch(input, init);
  return globalThis.fetch(input, init);
}

/** Probes GET "/health"; answers false on any failure, including the 3000 ms timeout. */
export async function checkHealth(): Promise<boolean> {
  try {
    const response = await transportFetch(`${serviceOrigin()}/health`, { signal: AbortSignal.timeout(3000) });
    void response.body?.cancel().catch(() => undefined);
    return response.ok;
  } catch {
    return false;
  }
}

function openInNewWindow(address: string): void {
  try {
    globalThis.window?.open(address, '_blank', 'noopener,noreferrer');
  } catch {
    // Nothing more to try: opening an address is best effort.
  }
}

/** Opens an address outside the application: the system's browser through the host, else a new window. */
export async function openExternal(address: string): Promise<void> {
  if (isHosted()) {
    try {
      await openUrl(address);
      return;
    } catch {
      // Fall through to the page's own window opener.
    }
  }
  openInNewWindow(address);
}
