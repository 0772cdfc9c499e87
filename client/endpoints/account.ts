import { deactivateSession } from '../session/auth';
import { clearStoredSession } from '../session/session-store';
import { expectOkOrText, readObject, serviceRequest } from './request';

/** Deletes the account; on success the stored session is forgotten and the session ended. */
export async function deleteAccount(): Promise<true> {
  const response = await serviceRequest('/account', { method: 'DELETE', timeoutMs: 30000 });
  expectOkOrText(response, 'Failed to delete account: {status}');
  void response.body?.cancel().catch(() => undefined);
  await clearStoredSession();
  deactivateSession();
  return true;
}

/** The signed-in account's email address, as the service knows it; null when it has none. */
export async function fetchAccountEmail(): Promise<string | null> {
  const response = await serviceRequest('/me', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to read the account: {status}');
  const { user } = await readObject(response);
  if (typeof user !== 'object' || user === null || Array.isArray(user)) return null;
  const email = (user as Record<string, unknown>).email;
  return typeof email === 'string' && email !== '' ? email : null;
}
