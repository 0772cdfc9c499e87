// Provisioning the watch agent against a real tavrin-service, with the host's commands faked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serviceForClient, signInAs } from '../../tests/support/client-service';
import { createFakeHost, type FakeHost } from '../../tests/support/fake-host';
import { provisionWatchAgent, turnOnWatchAgent } from './watch-agent';

const host: FakeHost = vi.hoisted(() => ({}) as FakeHost);
vi.mock('./index', async () => (await import('../../tests/support/fake-host')).fakeHostModule(host));

const { service } = serviceForClient();

interface ListedToken {
  id: string;
  name: string;
  token_prefix: string;
  revoked_at: string | null;
}

let bearer = '';
let users = 0;
let warnings: unknown[][] = [];

beforeEach(async () => {
  Object.assign(host, createFakeHost());
  // The service keeps its users between tests: each test starts with a user of its own.
  users += 1;
  bearer = await signInAs(service, `agent-${users}@example.com`);
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function tokens(): Promise<ListedToken[]> {
  return ((await service.json('GET', '/tokens', { token: bearer })) as { tokens: ListedToken[] }).tokens;
}

async function createToken(name: string): Promise<string> {
  return ((await service.json('POST', '/tokens', { token: bearer, body: { name } })) as { id: string }).id;
}

const live = (list: ListedToken[], name: string) =>
  list.filter((token) => token.name === name && token.revoked_at === null);

describe('provisionWatchAgent', () => {
  it('gives a missing agent a new token, revoking only the live earlier agent tokens', async () => {
    const earlier = await createToken('Desktop ingest daemon');
    const older = await createToken('Desktop ingest daemon');
    await service.json('DELETE', `/tokens/${older}`, { token: bearer });
    const other = await createToken('Desktop ingest daemon (laptop)');

    expect(await provisionWatchAgent()).toBe('running');

    const after = await tokens();
    const fresh = live(after, 'Desktop ingest daemon');
    expect(fresh).toHaveLength(1);
    expect(fresh[0]?.id).not.toBe(earlier);
    expect(after.find((token) => token.id === earlier)?.revoked_at).not.toBeNull();
    expect(after.find((token) => token.id === other)?.revoked_at).toBeNull();
    expect(host.agentCredential?.startsWith(fresh[0]?.token_prefix ?? '-')).toBe(true);
    // The stored credential is one the service accepts.
    expect(await service.json('GET', '/tokens', { token: host.agentCredential ?? '' })).toBeTruthy();
    expect(host.agentInstalls).toEqual([service.origin]);
    expect(warnings).toEqual([]);
  });

  it.each(['running', 'installed'])(
    'only installs an agent that is already %s again, with the current address',
    async (state) => {
      const earlier = await createToken('Desktop ingest daemon');
      host.agentStatus = `watch agent: ${state}\n`;
      expect(await provisionWatchAgent()).toBe('running');
      expect(live(await tokens(), 'Desktop ingest daemon').map((token) => token.id)).toEqual([earlier]);
      expect(host.agentCredential).toBeNull();
      expect(host.agentInstalls).toEqual([service.origin]);
    },
  );

  it('still creates a token when the list cannot be read, and revokes nothing', async () => {
    const earlier = await createToken('Desktop ingest daemon');
    await service.control('fail', { path: '/tokens', method: 'GET', status: 500 });
    expect(await provisionWatchAgent()).toBe('running');
    expect(live(await tokens(), 'Desktop ingest daemon')).toHaveLength(2);
    expect((await tokens()).find((token) => token.id === earlier)?.revoked_at).toBeNull();
    expect(host.agentCredential).not.toBeNull();
  });

  it('stores and installs nothing when the token cannot be created, and warns', async () => {
    await service.control('fail', {
      path: '/tokens',
      method: 'POST',
      status: 500,
      message: 'No tokens today',
    });
    expect(await provisionWatchAgent()).toBe('not-installed');
    expect(host.agentCredential).toBeNull();
    expect(host.agentInstalls).toEqual([]);
    expect(warnings).toEqual([['[daemon] auto-install skipped:', 'Failed to create token: 500']]);
  });

  it('answers the last known status when installing fails', async () => {
    host.failing.install_watch_daemon = 'TAVRIN_MEMORY_URL must be an http or https address';
    expect(await provisionWatchAgent()).toBe('not-installed');
    expect(warnings).toEqual([
      ['[daemon] auto-install skipped:', 'TAVRIN_MEMORY_URL must be an http or https address'],
    ]);
  });

  it('runs one flow when asked twice at once, so the stored token is the live one', async () => {
    const [first, second] = await Promise.all([provisionWatchAgent(), provisionWatchAgent()]);
    expect([first, second]).toEqual(['running', 'running']);
    const agentTokens = (await tokens()).filter((token) => token.name === 'Desktop ingest daemon');
    expect(agentTokens).toHaveLength(1);
    expect(host.agentInstalls).toEqual([service.origin]);
    expect(await service.json('GET', '/tokens', { token: host.agentCredential ?? '' })).toBeTruthy();
  });

  it('does nothing when the status cannot be read', async () => {
    host.failing.watch_daemon_status = 'failed to run watcher sidecar: Permission denied';
    expect(await provisionWatchAgent()).toBe('unavailable');
    expect(live(await tokens(), 'Desktop ingest daemon')).toEqual([]);
    expect(host.agentInstalls).toEqual([]);
  });

  it('replaces a token the service refuses even while the agent runs, as a new sign-in does', async () => {
    const revoked = await createToken('Desktop ingest daemon');
    await service.json('DELETE', `/tokens/${revoked}`, { token: bearer });
    host.agentStatus = 'watch agent: running\ncredential: rejected\ninstall id: abc\n';
    expect(await provisionWatchAgent()).toBe('running');
    const fresh = live(await tokens(), 'Desktop ingest daemon');
    expect(fresh).toHaveLength(1);
    expect(host.agentCredential?.startsWith(fresh[0]?.token_prefix ?? '-')).toBe(true);
    expect(host.agentInstalls).toEqual([service.origin]);
  });
});

describe('turnOnWatchAgent', () => {
  it.each([
    [
      'the install fails',
      () => void (host.failing.install_watch_daemon = 'failed to run watcher sidecar: EACCES'),
    ],
    [
      'the credential cannot be written',
      () => void (host.failing.store_daemon_credential = 'Permission denied'),
    ],
  ])('fails with the reason and leaves no live agent token when %s', async (_, breakHost) => {
    breakHost();
    await expect(turnOnWatchAgent()).rejects.toThrow(/EACCES|Permission denied/);
    expect(live(await tokens(), 'Desktop ingest daemon')).toEqual([]);
    expect(warnings).toEqual([]);
  });

  it('cancels a hanging install in the host and revokes the token it made', async () => {
    host.agentInstallGate = new Promise<void>(() => undefined);
    const cancel = new AbortController();
    const turningOn = turnOnWatchAgent(cancel.signal);
    await vi.waitFor(() => expect(host.agentCredential).not.toBeNull());
    expect(live(await tokens(), 'Desktop ingest daemon')).toHaveLength(1);
    cancel.abort();
    await expect(turningOn).rejects.toThrow('Turning on was cancelled.');
    expect(host.agentInstallCancels).toBe(1);
    expect(live(await tokens(), 'Desktop ingest daemon')).toEqual([]);
  });

  it('undoes an install the cancel did not reach before revoking its token', async () => {
    let release = () => undefined as void;
    host.agentInstallGate = new Promise<void>((resolve) => (release = resolve));
    host.failing.cancel_watch_daemon_install = 'no install is running';
    const cancel = new AbortController();
    const turningOn = turnOnWatchAgent(cancel.signal);
    await vi.waitFor(() => expect(host.agentCredential).not.toBeNull());
    cancel.abort();
    let ended = false;
    void turningOn.catch(() => (ended = true));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(ended).toBe(false);
    // The install, which the host had not started when the cancel came, runs to its end.
    release();
    await expect(turningOn).rejects.toThrow('Turning on was cancelled.');
    expect(host.agentInstalls).toEqual([service.origin]);
    expect(host.agentUninstalls).toBe(1);
    expect(host.agentStatus).toBe('watch agent: not-installed\n');
    expect(live(await tokens(), 'Desktop ingest daemon')).toEqual([]);
  });
});
