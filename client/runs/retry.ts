/** At most this many reconnects follow the first connection of one turn. */
export const MAX_RECONNECT_ATTEMPTS = 4;

/** The service writes a heartbeat on a run event stream that has had nothing to say for this long. */
const SERVICE_HEARTBEAT_MS = 15000;

/**
 * A run event stream silent for three heartbeat intervals is taken as lost, however open its
 * connection still looks (a peer or proxy that vanished without closing it): it is reconnected from
 * the cursor like any other drop.
 */
export const STREAM_SILENCE_LIMIT_MS = 3 * SERVICE_HEARTBEAT_MS;

/**
 * Back-off before reconnect attempt n (from 1): doubling from 250 ms, capped at 4000 ms, with
 * ±25 % jitter so that many clients dropped together do not return in step.
 */
export function reconnectDelay(attempt: number, random: () => number = Math.random): number {
  const nominal = Math.min(4000, 250 * 2 ** (attempt - 1));
  return Math.round(nominal * (0.75 + 0.5 * random()));
}

export interface ApiErrorShape extends Error {
  status?: number;
  code?: string;
  requestId?: string;
}

/** Checked by name so errors of another copy of the module (a reloaded client) still count. */
export function isApiClientErrorLike(error: unknown): error is ApiErrorShape {
  return error instanceof Error && error.name === 'ApiClientError';
}

function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

const NEVER_RETRIED_STATUSES = [401, 403, 404, 409];
const NEVER_RETRIED_CODE_WORDS = ['auth', 'not_found', 'idempotency', 'conflict', 'safety'];

/**
 * Whether a failure thrown while opening or reading the run event stream is worth a reconnect.
 * Session, identity and integrity failures must reach the user instead of being retried away.
 */
export function isRetryableReplayFailure(error: unknown): boolean {
  if (isAbortError(error)) return false;
  if (!isApiClientErrorLike(error)) return true;
  const code = (error.code ?? '').toLowerCase();
  if (error.status !== undefined && NEVER_RETRIED_STATUSES.includes(error.status)) return false;
  if (NEVER_RETRIED_CODE_WORDS.some((word) => code.includes(word))) return false;
  const status = error.status;
  return status === undefined || status === 408 || status === 429 || status >= 500;
}
