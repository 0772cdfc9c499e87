import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';
import { isText, listOf, optional, shape } from './validate';

export interface AccessToken {
  id: string;
  name: string;
  token_prefix: string;
  last_used_at?: string | null;
  revoked_at?: string | null;
  [key: string]: unknown;
}

const isAccessToken = shape<AccessToken>({
  id: isText,
  name: isText,
  token_prefix: isText,
  last_used_at: optional(isText),
  revoked_at: optional(isText),
});

export async function listTokens(): Promise<AccessToken[]> {
  const response = await serviceRequest('/tokens', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch tokens: {status}');
  return listOf((await readObject(response)).tokens, isAccessToken);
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
