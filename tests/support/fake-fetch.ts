// A scripted stand-in for the page's fetch, for rules the real service cannot be made to break.
import { vi } from 'vitest';

export interface SeenRequest {
  method: string;
  url: string;
  path: string;
  headers: Headers;
  body: string | undefined;
  keepalive: boolean;
}

export type Route = (request: SeenRequest) => Response | Promise<Response>;

export const FAKE_ORIGIN = 'http://svc.test';

export function json(value: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });
}

/**
 * Replaces globalThis.fetch with routes keyed "METHOD /path" (query ignored). Unknown routes answer 404.
 * Every request is recorded in `seen`.
 */
export function fakeFetch(routes: Record<string, Route>): { seen: SeenRequest[] } {
  const seen: SeenRequest[] = [];
  vi.stubGlobal('fetch', async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    init.signal?.throwIfAborted();
    const request: SeenRequest = {
      method: init.method ?? 'GET',
      url,
      path: new URL(url).pathname,
      headers: new Headers(init.headers),
      body: typeof init.body === 'string' ? init.body : undefined,
      keepalive: init.keepalive === true,
    };
    seen.push(request);
    const route = routes[`${request.method} ${request.path}`];
    return route ? route(request) : json({ error: { code: 'not_found', message: 'No route' } }, 404);
  });
  return { seen };
}
