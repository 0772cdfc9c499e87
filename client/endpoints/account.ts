import { deactivateSession } from '../session/auth';
import { clearStoredSession } from '../session/session-store';
import { expectOkOrText, serviceRequest } from './request';

/** Deletes the account; on success the stored session is forgotten and the session ended. */
export async function deleteAccount(): Promise<true> {
  const response = await serviceRequest('/account', { method: 'DELETE', timeoutMs: 30000 });
  expectOkOrText(response, 'Failed to delete account: {status}');
  void response.body?.cancel().catch(() => undefined);
  await clearStoredSession();
  deactivateSession();
  return true;
}
