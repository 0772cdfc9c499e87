// Host events (the menu's "app-menu:check-for-updates" and "app-menu:open-settings") arrive as one DOM
// event on window whose detail names the event and carries its payload.

export const HOST_EVENT = 'tavrin-host-event';

export interface HostEventDetail {
  event: string;
  payload: unknown;
}

/** Calls handler with the payload of every host event of this name until the returned function runs. */
export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<HostEventDetail | undefined>).detail;
    if (detail && detail.event === name) handler(detail.payload as T);
  };
  window.addEventListener(HOST_EVENT, listener);
  return () => window.removeEventListener(HOST_EVENT, listener);
}
