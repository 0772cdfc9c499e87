// The watch agent end to end: provisioning through a command layer that runs the real agent program
// as the host does, against a real tavrin-service, with a stand-in home folder.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { hostname, tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { serviceForClient, signInAs } from '../../tests/support/client-service';
import { fetchDevices } from '../endpoints/devices';
import {
  installWatchAgent,
  provisionWatchAgent,
  readWatchAgentState,
  readWatchAgentStatus,
  thisInstallId,
  uninstallWatchAgent,
} from './watch-agent';

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
const host = vi.hoisted(() => ({ agent: null as Invoke | null }));
// The session commands come from the fake host; the agent's run the real program.
vi.mock('./index', async () => {
  const fake = await import('../../tests/support/fake-host');
  const others = fake.fakeHostModule(fake.createFakeHost());
  return {
    ...others,
    invoke: (name: string, args?: Record<string, unknown>) =>
      host.agent && (name.includes('watch_daemon') || name === 'store_daemon_credential')
        ? host.agent(name, args)
        : others.invoke(name, args),
  };
});

const { service } = serviceForClient();

function agentProgram(): string {
  const root = path.resolve(__dirname, '../..');
  const found = [
    process.env.TAVRIN_WATCH_BIN,
    process.env.TAVRIN_HOST_BIN && path.join(path.dirname(process.env.TAVRIN_HOST_BIN), 'tavrin-watch'),
    path.join(root, 'build/test/host/tavrin-watch'),
    path.join(root, 'build/release/host/tavrin-watch'),
  ].find((candidate) => candidate && existsSync(candidate));
  if (!found) throw new Error('tavrin-watch not found; build it or set TAVRIN_WATCH_BIN');
  return found;
}

let home = '';
const program = agentProgram();

/** The agent commands as the host runs them: exit 0 answers the output, else its trimmed text fails. */
function runAgent(option: string, memoryUrl?: string): Promise<string> {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TAVRIN_WATCH_INTERVAL_MS: '100',
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  delete env.TAVRIN_SESSIONS_DIR;
  if (memoryUrl !== undefined) env.TAVRIN_MEMORY_URL = memoryUrl;
  return new Promise((resolve, reject) => {
    execFile(program, ['watch', option], { env }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${stdout}${stderr}`.trim()));
      else resolve(stdout);
    });
  });
}

const commands: Invoke = async (name, args = {}) => {
  switch (name) {
    case 'watch_daemon_status':
      return runAgent('--status');
    case 'install_watch_daemon':
      return runAgent('--install', String(args.memoryUrl));
    case 'uninstall_watch_daemon':
      return runAgent('--uninstall');
    case 'store_daemon_credential':
      await mkdir(path.join(home, '.tavrin'), { recursive: true });
      await writeFile(path.join(home, '.tavrin', '.env'), `TAVRIN_TOKEN=${String(args.token)}\n`);
      return null;
    default:
      throw new Error(`unknown command ${name}`);
  }
};

beforeAll(async () => {
  home = await mkdtemp(path.join(tmpdir(), 'tavrin-agent-home-'));
  host.agent = commands;
});

afterEach(async () => {
  await runAgent('--uninstall').catch(() => undefined);
});

afterAll(async () => {
  await rm(home, { recursive: true, force: true });
});

interface Profile {
  profile: { stats: { conversations: number; sources: { source: string; count: number }[] } };
}
interface Devices {
  devices: { name: string; platform?: string; install_id: string }[];
}

describe('the watch agent program', () => {
  it('is provisioned, sends a new session file and the device, and is removed', async () => {
    const bearer = await signInAs(service, 'watcher@example.com');
    expect(await readWatchAgentStatus()).toBe('not-installed');
    expect(await provisionWatchAgent()).toBe('running');
    const credential = await readFile(path.join(home, '.tavrin', '.env'), 'utf8');
    expect(credential).toMatch(/^TAVRIN_TOKEN=tvn_pat_\S+\n$/);

    await writeFile(
      path.join(home, '.tavrin', 'sessions', 'project.jsonl'),
      [
        { type: 'user', sessionId: 'local-1', message: { role: 'user', content: 'Always use pnpm here' } },
        { type: 'assistant', sessionId: 'local-1', message: { role: 'assistant', content: 'Noted.' } },
      ]
        .map((line) => JSON.stringify(line))
        .join('\n') + '\n',
    );
    await vi.waitFor(
      async () => {
        const { profile } = (await service.json('GET', '/me/profile', { token: bearer })) as Profile;
        expect(profile.stats.conversations).toBe(1);
        expect(profile.stats.sources).toEqual([{ source: 'claude_code', count: 1 }]);
      },
      { timeout: 15000, interval: 200 },
    );
    const { devices } = (await service.json('GET', '/devices', { token: bearer })) as Devices;
    expect(devices).toEqual([expect.objectContaining({ name: hostname(), platform: 'linux' })]);
    // The application names this machine with the agent's install id, so the service can point it out.
    const listed = await fetchDevices(await thisInstallId());
    expect(listed.thisInstallId).toBe(devices[0]?.install_id);

    await uninstallWatchAgent();
    expect(await readWatchAgentStatus()).toBe('not-installed');
  });

  it('reports a revoked token as sync stopped, and provisioning again repairs it', async () => {
    const bearer = await signInAs(service, 'revoked@example.com');
    expect(await provisionWatchAgent()).toBe('running');
    const sessions = path.join(home, '.tavrin', 'sessions');
    const session = (id: string, text: string) =>
      writeFile(
        path.join(sessions, `${id}.jsonl`),
        JSON.stringify({ type: 'user', sessionId: id, message: { role: 'user', content: text } }) + '\n',
      );
    const { tokens } = (await service.json('GET', '/tokens', { token: bearer })) as {
      tokens: { id: string; name: string }[];
    };
    for (const token of tokens) await service.json('DELETE', `/tokens/${token.id}`, { token: bearer });

    await session('after-revoke', 'Prefer small commits');
    await vi.waitFor(async () => expect((await readWatchAgentState()).tokenRejected).toBe(true), {
      timeout: 15000,
      interval: 200,
    });
    expect((await readWatchAgentState()).status).toBe('running');

    expect(await provisionWatchAgent()).toBe('running');
    expect((await readWatchAgentState()).tokenRejected).toBe(false);
    await vi.waitFor(
      async () => {
        const { profile } = (await service.json('GET', '/me/profile', { token: bearer })) as Profile;
        expect(profile.stats.conversations).toBe(1);
      },
      { timeout: 15000, interval: 200 },
    );
  });

  it('passes the agent refusal through when there is no credential to install with', async () => {
    await rm(path.join(home, '.tavrin', '.env'), { force: true });
    await expect(installWatchAgent(service.origin)).rejects.toThrow(
      `No TAVRIN_TOKEN= line in ${path.join(home, '.tavrin', '.env')}; sign in to Tavrin first`,
    );
    expect(await readWatchAgentStatus()).toBe('not-installed');
  });
});
