import { activeSignIn, deactivateSession, knownStoredAccessToken, normaliseSession } from './auth';
import { invoke } from '../host/index';
import { pageLocation } from '../page';
import { clearAllRecoveryState, forgetPendingTurns } from '../recovery/store';
import { isObject, type Json } from '../endpoints/validate';
import { requestJson } from './request-json';
import { clearStoredSessionUnlessRenewed, storeSession, type StoredSession } from './session-store';
import { signOutRequest } from './tokens';
import { TabStore } from '../stores';
import { isHosted } from '../transport';

export type ScreenHint = 'sign-in' | 'sign-up';

export const DESKTOP_REDIRECT_URI = 'http://localhost:4747/callback';
export const OAUTH_STATE_KEY = 'tavrin.oauthState';
const STORAGE_PROBE_KEY = 'tavrin.storageProbe';

export const STORAGE_BLOCKED_TEXT =
  'Your browser is blocking the storage sign-in needs — this usually means a private/incognito window. Open Tavrin in a normal window to sign in.';

// Work that follows a desktop sign-in without being waited for (the watch agent's provisioning).
let afterDesktopSignIn: (() => unknown) | null = null;

/** Registers what runs, unawaited, after each desktop sign-in; a later registration replaces it. */
export function setDesktopSignInFollowUp(followUp: (() => unknown) | null): void {
  afterDesktopSignIn = followUp;
}

/** Whether the tab's storage works (it does not in some private windows, and sign-in needs it). */
function storageProbe(): boolean {
  try {
    TabStore.setItem(STORAGE_PROBE_KEY, '1');
    const value = TabStore.getItem(STORAGE_PROBE_KEY);
    TabStore.removeItem(STORAGE_PROBE_KEY);
    return value === '1';
  } catch {
    return false;
  }
}

async function authorizeUrl(
  redirectUri: string,
  state: string,
  hint: ScreenHint | undefined,
): Promise<string> {
  const query = new URLSearchParams({ redirect_uri: redirectUri, state });
  if (hint) query.set('screen_hint', hint);
  const answer = await requestJson(`/auth/authorize-url?${query.toString()}`);
  return String(isObject(answer) ? answer.url : undefined);
}

async function exchangeCode(code: string): Promise<StoredSession> {
  const answer = await requestJson('/auth/token', { method: 'POST', body: JSON.stringify({ code }) });
  const session = normaliseSession(answer);
  await storeSession(session);
  return session;
}

async function signInDesktop(hint: ScreenHint | undefined): Promise<StoredSession> {
  const state = crypto.randomUUID();
  const authorizeAddress = await authorizeUrl(DESKTOP_REDIRECT_URI, state, hint);
  const captured = await invoke<string>('oauth_capture_code', { authorizeUrl: authorizeAddress });
  let answer: Json = {};
  try {
    const parsed: unknown = JSON.parse(captured);
    if (isObject(parsed)) answer = parsed;
  } catch {
    answer = {};
  }
  if (answer.state !== state) throw new Error('Login state mismatch — aborting.');
  const session = await exchangeCode(String(answer.code ?? ''));
  try {
    void Promise.resolve(afterDesktopSignIn?.()).catch(() => undefined);
  } catch {
    // Provisioning reports its own trouble; sign-in has succeeded either way.
  }
  return session;
}

async function signInBrowser(hint: ScreenHint | undefined): Promise<never> {
  if (!storageProbe()) throw new Error(STORAGE_BLOCKED_TEXT);
  const state = crypto.randomUUID();
  const page = pageLocation();
  const authorizeAddress = await authorizeUrl(`${page.origin}/callback`, state, hint);
  TabStore.setItem(OAUTH_STATE_KEY, state);
  page.assign(authorizeAddress);
  // The page is navigating away; there is nothing to answer.
  return new Promise<never>(() => undefined);
}

/**
 * Signs in. In the desktop host the system browser is opened and the loopback listener captures the
 * code; in a browser the page is redirected and the flow ends on "/callback" (`completeSignIn`).
 */
export function signIn(hint?: ScreenHint): Promise<StoredSession> {
  return isHosted() ? signInDesktop(hint) : signInBrowser(hint);
}

/** Finishes a browser sign-in on the "/callback" page. */
export async function completeSignIn(): Promise<StoredSession> {
  const query = new URL(pageLocation().href).searchParams;
  const failure = query.get('error_description') ?? query.get('error');
  if (failure !== null) throw new Error(failure);
  const code = query.get('code');
  if (!code) throw new Error('No authorization code in the callback URL.');

  let saved: string | null = null;
  try {
    saved = TabStore.getItem(OAUTH_STATE_KEY);
  } catch {
    saved = null;
  }
  try {
    TabStore.removeItem(OAUTH_STATE_KEY);
  } catch {
    // A state left behind is harmless: the next sign-in writes a new one.
  }
  if (!saved || saved !== query.get('state')) {
    throw new Error(
      storageProbe() ? 'Login state mismatch — please try signing in again.' : STORAGE_BLOCKED_TEXT,
    );
  }
  return exchangeCode(code);
}

const SIGN_OUT_TIMEOUT_MS = 3000;

/** Asks the service to end the sign-in; a failure costs only that, never the local sign-out. */
async function endSignInOnService(signIn: NonNullable<ReturnType<typeof activeSignIn>>): Promise<void> {
  try {
    const response = await signOutRequest(signIn.origin, signIn, AbortSignal.timeout(SIGN_OUT_TIMEOUT_MS));
    void response.body?.cancel().catch(() => undefined);
  } catch (error) {
    console.warn('[session] the service could not end the sign-in:', error);
  }
}

/**
 * Ends the session, forgets the stored record and every turn kept for recovery, and asks the service to
 * end the sign-in too (its refresh token and access tokens stop working there). The local sign-out never
 * waits on the service and holds when it cannot be reached. A record that another client renewed
 * meanwhile (a second tab, another program on the session file) is that client's session: it stays,
 * and so do the recovery records on this machine, and the service keeps the sign-in for it.
 */
export async function signOut(): Promise<void> {
  const known = knownStoredAccessToken();
  const signIn = activeSignIn();
  deactivateSession();
  const renewedElsewhere = !(await clearStoredSessionUnlessRenewed(known));
  if (renewedElsewhere) forgetPendingTurns();
  else clearAllRecoveryState();
  if (signIn && !renewedElsewhere) void endSignInOnService(signIn);
}
