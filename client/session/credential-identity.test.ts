import { describe, expect, it } from 'vitest';
import { credentialIdentity, recoveryIdentity } from './credential-identity';

describe('credentialIdentity', () => {
  it('is the SHA-256 of source, NUL, origin, NUL, token in lowercase hex', async () => {
    // Worked out independently with `printf 'workos\0http://127.0.0.1:3847\0tok' | sha256sum`.
    expect(await credentialIdentity('workos', 'http://127.0.0.1:3847', 'tok')).toBe(
      'credential:91cd67121a1bc0230922e556ad5bd58b92aa7c9eba4637a86c08dd2643554091',
    );
    expect(await credentialIdentity('pat', 'https://a.example', 'é')).toMatch(/^credential:[0-9a-f]{64}$/);
  });

  it.each([
    ['another origin', ['workos', 'http://127.0.0.1:3848', 'tok']],
    ['another source', ['legacy', 'http://127.0.0.1:3847', 'tok']],
    ['another token', ['workos', 'http://127.0.0.1:3847', 'tok2']],
    // Without the separators these two would hash the same bytes.
    ['a shifted boundary', ['workos', 'http://127.0.0.1:3847t', 'ok']],
  ] as const)('differs for %s', async (_name, [source, origin, token]) => {
    const base = await credentialIdentity('workos', 'http://127.0.0.1:3847', 'tok');
    expect(await credentialIdentity(source, origin, token)).not.toBe(base);
  });
});

describe('recoveryIdentity', () => {
  it('is compact JSON with principalId, apiOrigin, source in that order', () => {
    expect(recoveryIdentity('user-1', 'http://127.0.0.1:3847', 'workos')).toBe(
      '{"principalId":"user-1","apiOrigin":"http://127.0.0.1:3847","source":"workos"}',
    );
  });

  it('names the same user whatever the token, and tells sources and origins apart', () => {
    const same = recoveryIdentity('u', 'https://svc', 'pat');
    expect(recoveryIdentity('u', 'https://svc', 'pat')).toBe(same);
    expect(recoveryIdentity('u', 'https://svc', 'legacy')).not.toBe(same);
    expect(recoveryIdentity('u', 'https://other', 'pat')).not.toBe(same);
  });
});
