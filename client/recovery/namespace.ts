/**
 * The recovery namespace of a session: the first 16 bytes of the SHA-256 of its recoveryIdentity, as
 * 32 lowercase hex digits. The identity leaves tokens out, so refreshes and restarts keep the namespace.
 */
export async function deriveRecoveryNamespace(recoveryIdentity: string): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(recoveryIdentity));
  return Array.from(new Uint8Array(digest).slice(0, 16), (byte) => byte.toString(16).padStart(2, '0')).join(
    '',
  );
}
