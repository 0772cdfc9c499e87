import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, type FakeHost } from '../../tests/support/fake-host';
import {
  installWatchAgent,
  parseWatchAgentState,
  parseWatchAgentStatus,
  provisionWatchAgent,
  readWatchAgentState,
  readWatchAgentStatus,
  storeAgentCredential,
  uninstallWatchAgent,
} from './watch-agent';

const host: FakeHost = vi.hoisted(() => ({}) as FakeHost);
const mode = vi.hoisted(() => ({ hosted: true }));
vi.mock('./index', async () => ({
  ...(await import('../../tests/support/fake-host')).fakeHostModule(host),
  isHosted: () => mode.hosted,
}));

beforeEach(() => {
  Object.assign(host, createFakeHost());
  mode.hosted = true;
});

describe('parseWatchAgentStatus', () => {
  it.each([
    ['watch agent: running', 'running'],
    ['watch agent:installed', 'installed'],
    ['watch agent:\t\n not-installed', 'not-installed'],
    ['Installed for http://127.0.0.1:3847.\nwatch agent: installed (starts at next login)\n', 'installed'],
    ['Watch agent: running', 'not-installed'],
    ['watch agent: RUNNING', 'not-installed'],
    ['watch agent : running', 'not-installed'],
    ['all good', 'not-installed'],
    ['', 'not-installed'],
    ['watch agent: stopped\nwatch agent: running', 'running'],
    ['watch agent: installed\nwatch agent: running', 'installed'],
    ['watch agent: runningish', 'running'],
  ])('%j answers %s', (text, expected) => {
    expect(parseWatchAgentStatus(text)).toBe(expected);
  });
});

describe('parseWatchAgentState', () => {
  it.each([
    ['watch agent: running\ninstall id: 1f2e-3d\n', { tokenRejected: false, installId: '1f2e-3d' }],
    [
      'watch agent: running\ncredential: rejected\ninstall id: ab\n',
      { tokenRejected: true, installId: 'ab' },
    ],
    ['watch agent: running\nnote: credential: rejected later\n', { tokenRejected: false, installId: null }],
    ['watch agent: installed\ninstall id: ../../etc\n', { tokenRejected: false, installId: null }],
  ])('%j', (text, expected) => {
    expect(parseWatchAgentState(text)).toMatchObject(expected);
  });
});

describe('in the desktop host', () => {
  it('keeps why the status could not be read', async () => {
    host.failing.watch_daemon_status = 'watcher sidecar not found next to /opt/tavrin';
    expect(await readWatchAgentState()).toEqual({
      status: 'unavailable',
      tokenRejected: false,
      installId: null,
      problem: 'watcher sidecar not found next to /opt/tavrin',
    });
  });

  it('reads the status from the agent, and any failure of the command as "unavailable"', async () => {
    host.agentStatus = 'watch agent: installed\n';
    expect(await readWatchAgentStatus()).toBe('installed');
    host.failing.watch_daemon_status = 'watch agent: running';
    expect(await readWatchAgentStatus()).toBe('unavailable');
  });

  it('installs for the given address and answers what the agent printed', async () => {
    expect(await installWatchAgent('https://memory.example')).toBe('Installed.\nwatch agent: running\n');
    expect(host.agentInstalls).toEqual(['https://memory.example']);
    await storeAgentCredential('tvn_pat_abc');
    expect(host.agentCredential).toBe('tvn_pat_abc');
    await uninstallWatchAgent();
    expect(host.agentUninstalls).toBe(1);
  });

  it.each([
    ['install_watch_daemon', () => installWatchAgent('https://memory.example')],
    ['uninstall_watch_daemon', () => uninstallWatchAgent()],
    ['store_daemon_credential', () => storeAgentCredential('tvn_pat_abc')],
  ])('passes a failing %s through to the caller', async (command, run) => {
    host.failing[command] = 'watcher sidecar not found next to /opt/tavrin';
    await expect(run()).rejects.toThrow('watcher sidecar not found next to /opt/tavrin');
  });
});

describe('in a browser', () => {
  it('answers without a host: unavailable, desktop-only install, quiet credential and uninstall', async () => {
    mode.hosted = false;
    expect(await readWatchAgentStatus()).toBe('unavailable');
    expect(await provisionWatchAgent()).toBe('unavailable');
    await expect(installWatchAgent('https://memory.example')).rejects.toThrow(
      new Error('The ingest daemon is desktop-only.'),
    );
    await storeAgentCredential('tvn_pat_abc');
    await uninstallWatchAgent();
    expect(host).toMatchObject({ agentCredential: null, agentInstalls: [], agentUninstalls: 0 });
  });
});
