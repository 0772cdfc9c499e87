import { authFetch } from './auth';
import { serviceOrigin } from '../config';

const REQUEST_JSON_TIMEOUT_MS = 15000;

/**
 * A plain JSON request to the service (the sign-in endpoints). It carries no Authorization header, so
 * it goes out as is. Fails with the body's `error` text, else "{path} failed ({status})".
 */
export async function requestJson<T = unknown>(path: string, options: RequestInit = {}): Promise<T> {
  const headers = new Headers({ 'Content-Type': 'application/json' });
  new Headers(options.headers).forEach((value, name) => headers.set(name, value));
  const response = await authFetch(`${serviceOrigin()}${path}`, {
    ...options,
    headers,
    signal: AbortSignal.timeout(REQUEST_JSON_TIMEOUT_MS),
  });
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = {};
  }
  if (!response.ok) {
    const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
    throw new Error(typeof error === 'string' ? error : `${path} failed (${response.status})`);
  }
  return body as T;
}
