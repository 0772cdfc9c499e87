export type CredentialSource = 'workos' | 'pat' | 'legacy';

/**
 * Names a credential without keeping it: SHA-256 over source, NUL, origin, NUL, token. The same token
 * on another service origin is a different identity.
 */
export async function credentialIdentity(
  source: CredentialSource,
  origin: string,
  token: string,
): Promise<string> {
  const bytes = new TextEncoder().encode(`${source}\0${origin}\0${token}`);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const byte of digest) hex += byte.toString(16).padStart(2, '0');
  return `credential:${hex}`;
}

/**
 * Names the user on a service independently of tokens, so recovery state survives refreshes and new
 * sign-ins. The key order is part of the format.
 */
export function recoveryIdentity(principalId: string, apiOrigin: string, source: CredentialSource): string {
  return JSON.stringify({ principalId, apiOrigin, source });
}
