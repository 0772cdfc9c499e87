import { serviceOrigin, userTokenPrefix } from '../config';
import { credentialIdentity, recoveryIdentity, type CredentialSource } from './credential-identity';
import { ApiClientError } from '../errors';
import {
  readLegacyToken,
  readStoredSession,
  replaceStoredSession,
  type StoredSession,
} from './session-store';
import { combineSignals } from '../signals';
import { bindResponse } from './bound-response';
import {
  carryOver,
  normaliseSession,
  passesThroughRefresh,
  REFRESH_TIMEOUT_MS,
  awaitRenewedRecord,
  refreshRequest,
  RENEWAL_GRACE_MS,
  resolvePrincipal,
  sameUserCheck,
  startupRefresh,
} from './tokens';
import { type RequestAddress, transportFetch } from '../transport';
export { assertResponseSession } from './bound-response';
export { normaliseSession, resolvePrincipal } from './tokens';

/** Read-only view of the active session. `bearerToken` and `signal` are live. */
export interface AuthSnapshot {
  readonly generation: number;
  readonly source: CredentialSource;
  readonly principalId: string;
  readonly apiOrigin: string;
  readonly sessionIdentity: string;
  readonly recoveryIdentity: string;
  readonly bearerToken: string;
  readonly signal: AbortSignal;
}

/** Tags long-running work with the session it was started for. */
export interface AuthStamp {
  readonly generation: number;
  readonly sessionIdentity: string;
}

interface AuthSession {
  readonly generation: number;
  readonly source: CredentialSource;
  readonly principalId: string;
  readonly apiOrigin: string;
  readonly sessionIdentity: string;
  readonly recoveryIdentity: string;
  bearer: string;
  workosSession: StoredSession | null;
  readonly controller: AbortController;
  refreshInFlight: Promise<string | null> | null;
}

const GENERATION_CONFLICT = 'AUTH_GENERATION_SAFETY_CONFLICT';
const PRINCIPAL_CONFLICT = 'AUTH_PRINCIPAL_SAFETY_CONFLICT';

// The module's state: one active session, the selection epoch, the generation counter and one handler.
let active: AuthSession | null = null;
let selectionEpoch = 0;
let generationCounter = 0;
let unauthenticatedHandler: (() => void) | null = null;
// The stored record's access token as this client last read or wrote it. Another client (a second tab,
// or another program on the session file) may renew the record meanwhile; sign-out compares with this.
let knownAccessToken: string | null = null;

function generationConflict(message: string): ApiClientError {
  return new ApiClientError(message, { code: GENERATION_CONFLICT });
}

function sessionCheck(session: AuthSession): void {
  if (session !== active || session.controller.signal.aborted) {
    throw generationConflict('Response belongs to an inactive authentication session');
  }
}

function snapshotOf(session: AuthSession): AuthSnapshot {
  return Object.freeze({
    generation: session.generation,
    source: session.source,
    principalId: session.principalId,
    apiOrigin: session.apiOrigin,
    sessionIdentity: session.sessionIdentity,
    recoveryIdentity: session.recoveryIdentity,
    get bearerToken() {
      return session.bearer;
    },
    get signal() {
      return session.controller.signal;
    },
  });
}

function discardBody(response: Response): void {
  void response.body?.cancel().catch(() => undefined);
}

interface NewSession {
  source: CredentialSource;
  principalId: string;
  apiOrigin: string;
  token: string;
  workosSession: StoredSession | null;
}

async function activate(fields: NewSession, epoch: number): Promise<AuthSnapshot> {
  const sessionIdentity = await credentialIdentity(fields.source, fields.apiOrigin, fields.token);
  const session: AuthSession = {
    generation: ++generationCounter,
    source: fields.source,
    principalId: fields.principalId,
    apiOrigin: fields.apiOrigin,
    sessionIdentity,
    recoveryIdentity: recoveryIdentity(fields.principalId, fields.apiOrigin, fields.source),
    bearer: fields.token,
    workosSession: fields.workosSession,
    controller: new AbortController(),
    refreshInFlight: null,
  };
  if (selectionEpoch !== epoch) {
    session.controller.abort();
    throw generationConflict('Authentication selection was superseded by a newer session');
  }
  active?.controller.abort();
  active = session;
  return snapshotOf(session);
}

/**
 * Chooses the credential for this run of the application: the stored sign-in record (refreshed once if
 * the service rejects it), else the host's access token file. Answers null when there is no credential.
 * A newer selection or a sign-out makes this one fail at its next step.
 */
export async function selectSession(): Promise<AuthSnapshot | null> {
  const epoch = ++selectionEpoch;
  active?.controller.abort();
  active = null;
  const checkEpoch = () => {
    if (selectionEpoch !== epoch) throw generationConflict('Authentication selection was superseded');
  };

  const origin = serviceOrigin();
  const stored = await readStoredSession();
  checkEpoch();
  knownAccessToken = stored?.accessToken ?? null;

  if (stored) {
    let record = stored;
    let principalId: string;
    try {
      principalId = await resolvePrincipal(record.accessToken, origin);
      checkEpoch();
    } catch (error) {
      if (!(error instanceof ApiClientError && error.status === 401 && stored.refreshToken)) throw error;
      checkEpoch();
      try {
        record = await startupRefresh(stored, stored.refreshToken, origin, checkEpoch);
      } catch (refusal) {
        // Another client may have spent the refresh token a moment ago and stored what it got.
        if (!(refusal instanceof ApiClientError && refusal.status !== undefined)) throw refusal;
        const renewed = await awaitRenewedRecord(stored, null, origin, RENEWAL_GRACE_MS, checkEpoch);
        if (!renewed) throw refusal;
        knownAccessToken = renewed.record.accessToken;
        return activate(
          {
            source: 'workos',
            principalId: renewed.principalId,
            apiOrigin: origin,
            token: renewed.record.accessToken,
            workosSession: renewed.record,
          },
          epoch,
        );
      }
      checkEpoch();
      principalId = await resolvePrincipal(record.accessToken, origin);
      checkEpoch();
      if (await replaceStoredSession(stored.accessToken, record)) knownAccessToken = record.accessToken;
      checkEpoch();
    }
    return activate(
      { source: 'workos', principalId, apiOrigin: origin, token: record.accessToken, workosSession: record },
      epoch,
    );
  }

  const token = await readLegacyToken();
  checkEpoch();
  if (!token) return null;
  const principalId = await resolvePrincipal(token, origin);
  checkEpoch();
  const prefix = userTokenPrefix();
  const source: CredentialSource = prefix !== '' && token.startsWith(prefix) ? 'pat' : 'legacy';
  return activate({ source, principalId, apiOrigin: origin, token, workosSession: null }, epoch);
}

/** Ends the active session: every request and stream it started is cancelled. */
export function deactivateSession(): void {
  selectionEpoch += 1;
  active?.controller.abort();
  active = null;
}

/** The tokens that end the active sign-in on the service; none for a session that is not a sign-in. */
export function activeSignIn(): { origin: string; accessToken: string; refreshToken: string | null } | null {
  const record = active?.workosSession;
  if (!active || !record) return null;
  return { origin: active.apiOrigin, accessToken: active.bearer, refreshToken: record.refreshToken };
}

export function currentBearer(): string | null {
  return active ? active.bearer : null;
}

export function currentSnapshot(): AuthSnapshot | null {
  return active ? snapshotOf(active) : null;
}

export function authStampOf(snapshot: AuthSnapshot): AuthStamp {
  return Object.freeze({ generation: snapshot.generation, sessionIdentity: snapshot.sessionIdentity });
}

/** Fails unless `generation` is the active, uncancelled session. */
export function assertGeneration(generation: number): void {
  if (!active || active.generation !== generation) {
    throw generationConflict('Result belongs to an inactive authentication session');
  }
  sessionCheck(active);
}

/** Fails unless the stamp names the active, uncancelled session. */
export function assertAuthStamp(stamp: AuthStamp): void {
  if (!active || active.generation !== stamp.generation || active.sessionIdentity !== stamp.sessionIdentity) {
    throw generationConflict('Result belongs to an inactive authentication session');
  }
  sessionCheck(active);
}

/** The stored record's access token as this client last read or wrote it; none for other credentials. */
export function knownStoredAccessToken(): string | null {
  return knownAccessToken;
}

export function setUnauthenticatedHandler(handler: (() => void) | null): void {
  unauthenticatedHandler = handler;
}

/**
 * Takes over a record another client renewed for this session's user, looking for it for up to
 * `graceMs`; answers its token or null.
 */
async function adoptRenewed(
  session: AuthSession,
  current: StoredSession,
  graceMs = 0,
): Promise<string | null> {
  const renewed = await awaitRenewedRecord(
    current,
    session.principalId,
    session.apiOrigin,
    graceMs,
    () => sessionCheck(session),
    session.controller.signal,
  );
  if (!renewed) return null;
  session.workosSession = renewed.record;
  session.bearer = renewed.record.accessToken;
  knownAccessToken = renewed.record.accessToken;
  return renewed.record.accessToken;
}

async function runRefresh(session: AuthSession, previous: StoredSession): Promise<string | null> {
  sessionCheck(session);
  // A record renewed by another client is used as it is: refreshing again would spend a refresh
  // token that client may already have spent, and the service would refuse it.
  const adopted = await adoptRenewed(session, previous);
  if (adopted) return adopted;
  const refreshToken = previous.refreshToken;
  if (!refreshToken) return null;
  const signal = combineSignals(session.controller.signal, AbortSignal.timeout(REFRESH_TIMEOUT_MS));
  const response = await refreshRequest(session.apiOrigin, refreshToken, signal);
  sessionCheck(session);
  if (!response.ok) {
    discardBody(response);
    // Refused: another client may have won the race for the same refresh token.
    return adoptRenewed(session, previous, RENEWAL_GRACE_MS);
  }
  const answer = normaliseSession(await response.json());
  sessionCheck(session);
  if (!answer.accessToken) return null;
  sameUserCheck(previous, answer);
  const next = carryOver(previous, answer);
  const principalId = await resolvePrincipal(next.accessToken, session.apiOrigin, session.controller.signal);
  sessionCheck(session);
  if (principalId !== session.principalId) {
    throw new ApiClientError('Refreshed credential resolved to a different principal', {
      code: PRINCIPAL_CONFLICT,
    });
  }
  const replaced = await replaceStoredSession(previous.accessToken, next);
  sessionCheck(session);
  session.workosSession = next;
  session.bearer = next.accessToken;
  if (replaced) knownAccessToken = next.accessToken;
  return next.accessToken;
}

/** Single flight per session: concurrent 401s share one refresh. Answers the new token or null. */
function refreshSession(session: AuthSession): Promise<string | null> {
  const previous = session.workosSession;
  if (session.source !== 'workos' || !previous) return Promise.resolve(null);
  if (session.refreshInFlight) return session.refreshInFlight;
  const flight: Promise<string | null> = runRefresh(session, previous)
    .catch((error: unknown) => {
      if (passesThroughRefresh(error)) throw error;
      return null;
    })
    .finally(() => {
      if (session.refreshInFlight === flight) session.refreshInFlight = null;
    });
  session.refreshInFlight = flight;
  return flight;
}

function addressOf(input: RequestAddress): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

function hasAuthorization(init: RequestInit | undefined): boolean {
  return init?.headers !== undefined && new Headers(init.headers).has('Authorization');
}

/**
 * The one way authenticated requests leave the client: the bearer is set from the active session, the
 * address must stay on the session's origin, a 401 triggers one shared refresh and one retry, and the
 * response can only be read while its session is still the active one. A request without an
 * Authorization header goes out untouched.
 */
export async function authFetch(input: RequestAddress, init?: RequestInit): Promise<Response> {
  if (!hasAuthorization(init)) return transportFetch(input, init);
  const session = active;
  if (!session)
    throw new ApiClientError('No active authentication session', { code: 'AUTH_SESSION_MISSING' });
  sessionCheck(session);

  const address = addressOf(input);
  if (address !== session.apiOrigin && !address.startsWith(`${session.apiOrigin}/`)) {
    throw new ApiClientError('Authenticated request attempted to leave the pinned API origin', {
      code: 'AUTH_ORIGIN_SAFETY_CONFLICT',
    });
  }

  const signal = combineSignals(session.controller.signal, init?.signal);
  const send = (bearer: string) => {
    const headers = new Headers(init?.headers);
    headers.set('Authorization', `Bearer ${bearer}`);
    return transportFetch(input, { ...init, headers, signal });
  };
  const checked = (response: Response) => {
    try {
      sessionCheck(session);
    } catch (error) {
      discardBody(response);
      throw error;
    }
    return response;
  };

  const sentWith = session.bearer;
  let first = checked(await send(sentWith));
  if (first.status !== 401) return bindResponse(first, () => sessionCheck(session));
  if (address.includes('/auth/refresh')) return first;
  if (session.bearer !== sentWith) {
    // The bearer was renewed while this request was out: its 401 says nothing about the new one.
    discardBody(first);
    first = checked(await send(session.bearer));
    if (first.status !== 401) return bindResponse(first, () => sessionCheck(session));
  }

  const token = await refreshSession(session);
  sessionCheck(session);
  if (!token) {
    try {
      unauthenticatedHandler?.();
    } catch {
      // The handler resets the layout; its own failure must not hide the 401 from the caller.
    }
    return bindResponse(first, () => sessionCheck(session));
  }
  discardBody(first);
  const retried = checked(await send(token));
  return bindResponse(retried, () => sessionCheck(session));
}

/** As `authFetch`, with the current bearer put into the Authorization header first. */
export function authFetchWithBearer(input: RequestAddress, init?: RequestInit): Promise<Response> {
  if (!active) {
    return Promise.reject(
      new ApiClientError('No active authentication session', { code: 'AUTH_SESSION_MISSING' }),
    );
  }
  const headers = new Headers(init?.headers);
  headers.set('Authorization', `Bearer ${active.bearer}`);
  return authFetch(input, { ...init, headers });
}
