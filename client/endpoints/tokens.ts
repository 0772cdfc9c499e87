import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';

export interface AccessToken {
  id: string;
  name: string;
  token_prefix: string;
  last_used_at?: string | null;
  revoked_at?: string | null;
  [key: string]: unknown;
}

export async function listTokens(): Promise<AccessToken[]> {
  const response = await serviceRequest('/tokens', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch tokens: {status}');
  return (await readObject(response)).tokens as AccessToken[];
}

/** The answer's `token` holds the new secret; the service shows it this once only. */
export async function createToken(name: string): Promise<Json & { token?: string }> {
  const response = await serviceRequest('/tokens', { method: 'POST', json: { name }, timeoutMs: 10000 });
  await expectOkOrError(response, 'Failed to create token: {status}');
  return readObject(response);
}

export async function revokeToken(tokenId: string): Promise<void> {
  const response = await serviceRequest(`/tokens/${segment(tokenId)}`, {
    method: 'DELETE',
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to revoke token: {status}');
}
