// The command bridge the desktop host injects into its pages: `window.__TAVRIN_HOST__`. Its presence
// is what makes the interface layer "hosted".

/** What the host injects: invoke resolves with the answer or rejects with an Error carrying its text. */
export interface HostObject {
  invoke(name: string, args?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __TAVRIN_HOST__?: HostObject;
  }
}

function hostObject(): HostObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__TAVRIN_HOST__;
}

/** True inside the desktop host. */
export function isHosted(): boolean {
  return hostObject() !== undefined;
}

/**
 * Runs a host command (one of the ten application commands, or a facility command such as
 * "http:fetch") with one object of camelCase arguments; commands without arguments are sent
 * without one. Rejects with an Error whose message is the host's failure text.
 */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const host = hostObject();
  if (!host) throw new Error('The desktop host is not available');
  try {
    return (await host.invoke(name, args)) as T;
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}
