import { invoke } from '../host/index';
import { LocalStore } from '../stores';
import { isObject } from '../endpoints/validate';
import { isHosted } from '../transport';

/** The persisted sign-in record. */
export interface StoredSession {
  accessToken: string;
  refreshToken: string | null;
  user?: { id: string; email: string | null };
  obtainedAt: string;
}

const SESSION_STORE_KEY = 'tavrin.session';

/** Validates a stored record; a record without a non-empty accessToken counts as none. */
function parseStoredSession(text: unknown): StoredSession | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const record = value;
  if (typeof record.accessToken !== 'string' || record.accessToken === '') return null;
  const session: StoredSession = {
    accessToken: record.accessToken,
    refreshToken:
      typeof record.refreshToken === 'string' && record.refreshToken !== '' ? record.refreshToken : null,
    obtainedAt: typeof record.obtainedAt === 'string' ? record.obtainedAt : '',
  };
  const user = record.user;
  if (isObject(user) && typeof user.id === 'string') {
    session.user = { id: user.id, email: typeof user.email === 'string' ? user.email : null };
  }
  return session;
}

/** Compact JSON with the record's keys in their usual order; `user` is left out when absent. */
function serialiseStoredSession(session: StoredSession): string {
  const ordered: Record<string, unknown> = {
    accessToken: session.accessToken,
    refreshToken: session.refreshToken,
  };
  if (session.user) ordered.user = { id: session.user.id, email: session.user.email };
  ordered.obtainedAt = session.obtainedAt;
  return JSON.stringify(ordered);
}

export async function readStoredSession(): Promise<StoredSession | null> {
  try {
    const text = isHosted() ? await invoke<string>('read_session') : LocalStore.getItem(SESSION_STORE_KEY);
    return parseStoredSession(text);
  } catch {
    return null;
  }
}

export async function storeSession(session: StoredSession): Promise<void> {
  const json = serialiseStoredSession(session);
  try {
    if (isHosted()) await invoke('store_session', { json });
    else LocalStore.setItem(SESSION_STORE_KEY, json);
  } catch {
    // A lost write only means signing in again next time.
  }
}

/** Compare-and-swap: writes only when the stored record still holds `expectedAccessToken`. */
export async function replaceStoredSession(
  expectedAccessToken: string,
  session: StoredSession,
): Promise<boolean> {
  const json = serialiseStoredSession(session);
  try {
    if (isHosted()) {
      return (await invoke<boolean>('replace_session', { expectedAccessToken, json })) === true;
    }
    const current = parseStoredSession(LocalStore.getItem(SESSION_STORE_KEY));
    if (!current || current.accessToken !== expectedAccessToken) return false;
    LocalStore.setItem(SESSION_STORE_KEY, json);
    return true;
  } catch {
    return false;
  }
}

export async function clearStoredSession(): Promise<void> {
  try {
    if (isHosted()) await invoke('clear_session');
    else LocalStore.removeItem(SESSION_STORE_KEY);
  } catch {
    // Nothing to report: the record is either gone or unreadable.
  }
}

/**
 * Clears the record unless another client has renewed it: it is cleared when it is gone, unreadable,
 * or still holds `knownAccessToken` (null: whatever it holds). Answers whether nothing of another
 * client's was left behind, that is whether the record is now gone.
 */
export async function clearStoredSessionUnlessRenewed(knownAccessToken: string | null): Promise<boolean> {
  const stored = await readStoredSession();
  if (stored && knownAccessToken !== null && stored.accessToken !== knownAccessToken) return false;
  await clearStoredSession();
  return true;
}

/** The host's access token file (a user-created token or an older plain one); none in a browser. */
export async function readLegacyToken(): Promise<string | null> {
  if (!isHosted()) return null;
  try {
    const answer = await invoke<string>('read_auth_token');
    const token = typeof answer === 'string' ? answer.trim() : '';
    return token === '' ? null : token;
  } catch {
    return null;
  }
}
