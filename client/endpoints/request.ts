import { authFetch, currentBearer } from '../session/auth';
import { serviceOrigin } from '../config';
import { errorFromResponse, errorTextOf, readErrorPayload } from '../errors';
import { timeoutSignal } from '../signals';
import { isObject, type Json } from './validate';

export type { Json } from './validate';

export interface ServiceRequest {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** Sent as compact JSON with "Content-Type" "application/json"; keys go out in the object's order. */
  json?: unknown;
  /** A body sent as given (text, its UTF-8 bytes, or a Blob of them), also as "application/json". */
  rawJson?: string | Uint8Array | Blob;
  /** Request timeout; none when the request runs until the caller's signal. */
  timeoutMs?: number;
  signal?: AbortSignal;
  /** Further headers (the bearer and the content type are set here). */
  headers?: Record<string, string>;
  /** Send without a bearer when signed out instead of failing with "Not authenticated". */
  bearerOptional?: boolean;
  /** Never send a bearer (the sign-in endpoints, which run before there is a session). */
  withoutBearer?: boolean;
  /** Let the request outlive the page that sends it (the browser keeps it going after unload). */
  keepalive?: boolean;
}

export function notAuthenticated(): Error {
  return new Error('Not authenticated');
}

/** A path segment taken from data, encoded so that it stays one segment. */
export function segment(value: string): string {
  return encodeURIComponent(value);
}

/**
 * The one way the client sends a request to the service: through `authFetch` with the current bearer,
 * refused with "Not authenticated" when a bearer is needed and there is no session.
 */
export function serviceRequest(path: string, request: ServiceRequest = {}): Promise<Response> {
  const bearer = request.withoutBearer ? null : currentBearer();
  if (bearer === null && !request.bearerOptional && !request.withoutBearer) {
    return Promise.reject(notAuthenticated());
  }
  const headers = new Headers(request.headers);
  if (bearer !== null) headers.set('Authorization', `Bearer ${bearer}`);
  let body: string | Uint8Array | Blob | undefined;
  if (request.json !== undefined || request.rawJson !== undefined) {
    if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
    body = request.rawJson ?? JSON.stringify(request.json);
  }
  const signal =
    request.timeoutMs !== undefined ? timeoutSignal(request.timeoutMs, request.signal) : request.signal;
  const init: RequestInit = { method: request.method ?? 'GET', headers };
  if (body !== undefined) init.body = body as BodyInit;
  if (signal) init.signal = signal;
  if (request.keepalive) init.keepalive = true;
  return authFetch(`${serviceOrigin()}${path}`, init);
}

/**
 * The parsed body, or undefined when it does not parse. Reads through the response's own text reader,
 * so a response whose session ended meanwhile still fails.
 */
export async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export async function readObject(response: Response): Promise<Json> {
  const body = await readBody(response);
  return isObject(body) ? body : {};
}

/** Fails with `errorFromResponse` unless the status is 2xx. */
export async function expectOk(response: Response, fallbackCode: string): Promise<Response> {
  if (!response.ok) throw await errorFromResponse(response, fallbackCode);
  return response;
}

/** Fails with the fixed text (its "{status}" filled in) unless the status is 2xx. */
export function expectOkOrText(response: Response, text: string): Response {
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    throw new Error(text.replace('{status}', String(response.status)));
  }
  return response;
}

// Failures whose message is the service's own words (a refusal's `error` text), fit to show as they are.
const refusals = new WeakSet<Error>();

/** A failure carrying the service's own words (what `expectOkOrError` throws for a refusal). */
export function serviceRefusal(message: string): Error {
  const refusal = new Error(message);
  refusals.add(refusal);
  return refusal;
}

/** True when the failure's message is what the service said, not a status line or a transport failure. */
export function isServiceRefusal(error: unknown): boolean {
  return error instanceof Error && refusals.has(error);
}

/** Fails with the body's `error` text, else the fixed text, unless the status is 2xx. */
export async function expectOkOrError(response: Response, text: string): Promise<Response> {
  if (!response.ok) {
    const message = errorTextOf(await readErrorPayload(response));
    if (message !== undefined) throw serviceRefusal(message);
    throw new Error(text.replace('{status}', String(response.status)));
  }
  return response;
}
