import { errorTextOf } from '../errors';
import { readBody, serviceRequest } from '../endpoints/request';

const REQUEST_JSON_TIMEOUT_MS = 15000;

/**
 * A plain JSON request to the sign-in endpoints, which run before there is a session: it carries no
 * bearer. Fails with the body's `error` text, else "{path} failed ({status})".
 */
export async function requestJson(
  path: string,
  options: { method?: 'GET' | 'POST'; body?: string; headers?: Record<string, string> } = {},
): Promise<unknown> {
  const headers = new Headers({ 'Content-Type': 'application/json' });
  new Headers(options.headers).forEach((value, name) => headers.set(name, value));
  const response = await serviceRequest(path, {
    method: options.method ?? 'GET',
    headers: Object.fromEntries(headers),
    ...(options.body !== undefined ? { rawJson: options.body } : {}),
    withoutBearer: true,
    timeoutMs: REQUEST_JSON_TIMEOUT_MS,
  });
  const body = (await readBody(response)) ?? {};
  if (!response.ok) throw new Error(errorTextOf(body) ?? `${path} failed (${response.status})`);
  return body;
}
