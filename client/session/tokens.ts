// The client's exchanges with the service about tokens: whose a token is, a refresh, and a stored
// record that another client renewed. The session rules that use them live in auth.ts.
import { ApiClientError, errorFromResponse } from '../errors';
import { objectField, isObject } from '../endpoints/validate';
import { transportFetch } from '../transport';
import { readStoredSession, type StoredSession } from './session-store';

const PRINCIPAL_CONFLICT = 'AUTH_PRINCIPAL_SAFETY_CONFLICT';
export const REFRESH_TIMEOUT_MS = 10000;

function jsonHeaders(): Headers {
  return new Headers({ 'Content-Type': 'application/json' });
}

async function readJsonOrNull(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

/** The service's user id for a token (GET "/me"). */
export async function resolvePrincipal(token: string, origin: string, signal?: AbortSignal): Promise<string> {
  const headers = new Headers({ Authorization: `Bearer ${token}` });
  const response = await transportFetch(`${origin}/me`, signal ? { headers, signal } : { headers });
  if (!response.ok) throw await errorFromResponse(response, 'AUTH_PRINCIPAL_RESOLUTION_FAILED');
  const body = await readJsonOrNull(response);
  const id = isObject(body) ? objectField(body, 'user').id : undefined;
  if (typeof id !== 'string' || id === '') {
    throw new ApiClientError('Authenticated principal response did not contain user.id', {
      code: 'AUTH_PRINCIPAL_MALFORMED',
    });
  }
  return id;
}

/** A token answer of the service as a `StoredSession`; accessToken is empty when the answer had none. */
export function normaliseSession(answer: unknown, now: Date = new Date()): StoredSession {
  const body = isObject(answer) ? answer : {};
  const user = body.user;
  return {
    accessToken: typeof body.accessToken === 'string' ? body.accessToken : '',
    refreshToken:
      typeof body.refreshToken === 'string' && body.refreshToken !== '' ? body.refreshToken : null,
    ...(isObject(user)
      ? { user: { id: String(user.id ?? ''), email: typeof user.email === 'string' ? user.email : null } }
      : {}),
    obtainedAt: now.toISOString(),
  };
}

export function sameUserCheck(previous: StoredSession, next: StoredSession): void {
  if (previous.user?.id && next.user?.id && previous.user.id !== next.user.id) {
    throw new ApiClientError('Refreshed session belongs to a different WorkOS user', {
      code: PRINCIPAL_CONFLICT,
    });
  }
}

/** Fills what a refresh answer left out from the record it replaces. */
export function carryOver(previous: StoredSession, next: StoredSession): StoredSession {
  const user = next.user ?? previous.user;
  return {
    accessToken: next.accessToken,
    refreshToken: next.refreshToken ?? previous.refreshToken,
    ...(user ? { user } : {}),
    obtainedAt: next.obtainedAt,
  };
}

export function refreshRequest(origin: string, refreshToken: string, signal: AbortSignal): Promise<Response> {
  return transportFetch(`${origin}/auth/refresh`, {
    method: 'POST',
    headers: jsonHeaders(),
    body: JSON.stringify({ refresh_token: refreshToken }),
    signal,
  });
}

/**
 * Ends a sign-in on the service: its refresh token and every access token of the same sign-in stop
 * working there, and streams they hold open end.
 */
export function signOutRequest(
  origin: string,
  tokens: { accessToken: string; refreshToken: string | null },
  signal: AbortSignal,
): Promise<Response> {
  const headers = jsonHeaders();
  headers.set('Authorization', `Bearer ${tokens.accessToken}`);
  return transportFetch(`${origin}/auth/sign-out`, {
    method: 'POST',
    headers,
    body: JSON.stringify(tokens.refreshToken ? { refresh_token: tokens.refreshToken } : {}),
    signal,
    // Sign-out is often followed by a reload; the request must not end with the page.
    keepalive: true,
  });
}

/** The one refresh of selection at start; unlike a later refresh, every failure is reported. */
export async function startupRefresh(
  previous: StoredSession,
  refreshToken: string,
  origin: string,
  checkEpoch: () => void,
): Promise<StoredSession> {
  const response = await refreshRequest(origin, refreshToken, AbortSignal.timeout(REFRESH_TIMEOUT_MS));
  checkEpoch();
  if (!response.ok) throw await errorFromResponse(response, 'AUTH_REFRESH_FAILED');
  const next = normaliseSession(await readJsonOrNull(response));
  if (!next.accessToken) {
    throw new ApiClientError('Session refresh did not return an access token', {
      code: 'AUTH_REFRESH_MALFORMED',
    });
  }
  sameUserCheck(previous, next);
  return carryOver(previous, next);
}

function isEarlier(text: string, than: string): boolean {
  const time = Date.parse(text);
  const other = Date.parse(than);
  return Number.isFinite(time) && Number.isFinite(other) && time < other;
}

/**
 * The stored record when another client has renewed it since `current` was read: another access
 * token, not older, of the same user (by the record's user and by the service's answer for the token).
 * `expectedPrincipal` is the session's principal; at selection there is none yet and the records'
 * user ids must agree.
 */
async function renewedRecord(
  current: StoredSession,
  expectedPrincipal: string | null,
  origin: string,
  signal?: AbortSignal,
): Promise<{ record: StoredSession; principalId: string } | null> {
  const stored = await readStoredSession();
  if (!stored || stored.accessToken === current.accessToken) return null;
  if (isEarlier(stored.obtainedAt, current.obtainedAt)) return null;
  const storedUser = stored.user?.id;
  const currentUser = current.user?.id;
  if (storedUser && currentUser && storedUser !== currentUser) return null;
  const expected = expectedPrincipal ?? (storedUser && storedUser === currentUser ? storedUser : null);
  if (expected === null) return null;
  let principalId: string;
  try {
    principalId = await resolvePrincipal(stored.accessToken, origin, signal);
  } catch (error) {
    if (passesThroughRefresh(error)) throw error;
    return null;
  }
  return principalId === expected ? { record: stored, principalId } : null;
}

/**
 * A refused refresh may have lost the race for the refresh token to another client that is still
 * checking and storing what it got: its record is looked for again for a short while before the
 * refusal counts.
 */
export const RENEWAL_GRACE_MS = 1500;
const RENEWAL_POLL_MS = 100;

/** `renewedRecord`, asked again every 100 ms until it answers or `graceMs` have passed. */
export async function awaitRenewedRecord(
  current: StoredSession,
  expectedPrincipal: string | null,
  origin: string,
  graceMs: number,
  stillWanted: () => void,
  signal?: AbortSignal,
): Promise<{ record: StoredSession; principalId: string } | null> {
  const deadline = Date.now() + graceMs;
  for (;;) {
    const renewed = await renewedRecord(current, expectedPrincipal, origin, signal);
    stillWanted();
    if (renewed || Date.now() >= deadline) return renewed;
    await new Promise((resolve) => setTimeout(resolve, RENEWAL_POLL_MS));
    stillWanted();
  }
}

export function passesThroughRefresh(error: unknown): boolean {
  if (error instanceof ApiClientError) {
    const code = error.code ?? '';
    if (code.includes('SAFETY_CONFLICT') || code.includes('AUTH_GENERATION')) return true;
  }
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}
