import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  checkForUpdate,
  forgetAppVersionForTests,
  progressReporter,
  readAppVersion,
  startupUpdateCheck,
  updatePreference,
  type DownloadEvent,
} from './update';
import { HOST_EVENT } from './events';
import { replaceStores, type KeyValueStore } from '../stores';

// A scripted desktop host: its updater answers, the progress events it sends while installing, and
// every command in order.
interface ScriptedHost {
  calls: string[];
  version: () => string;
  check: () => unknown;
  install: (emit: (payload: unknown) => void) => void;
}

function installHost(script: Partial<ScriptedHost>): ScriptedHost {
  const host: ScriptedHost = {
    calls: [],
    version: () => '0.3.9',
    check: () => null,
    install: () => undefined,
    ...script,
  };
  const page = new EventTarget();
  const emit = (payload: unknown) =>
    page.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { event: 'updater:progress', payload } }));
  const bridge = {
    invoke(name: string): Promise<unknown> {
      host.calls.push(name);
      return new Promise((resolve) => {
        switch (name) {
          case 'app:version':
            return resolve(host.version());
          case 'updater:check':
            return resolve(host.check());
          case 'updater:install':
            host.install(emit);
            return resolve(null);
          case 'process:restart':
            return resolve(null);
          default:
            throw new Error(`unexpected ${name}`);
        }
      });
    },
  };
  vi.stubGlobal('window', Object.assign(page, { __TAVRIN_HOST__: bridge }));
  return host;
}

function memoryStore(entries: Record<string, string>): KeyValueStore {
  return {
    getItem: (key) => entries[key] ?? null,
    setItem: (key, value) => void (entries[key] = value),
    removeItem: (key) => void delete entries[key],
  };
}

const offer = { id: 'update-1', version: '0.4.0', currentVersion: '0.3.9', notes: 'Faster start' };

beforeEach(() => forgetAppVersionForTests());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  replaceStores({ local: null });
});

describe('progressReporter', () => {
  const cases: { name: string; events: DownloadEvent[]; reported: number[] }[] = [
    {
      name: 'rounds to whole percentages',
      events: [
        { event: 'Started', contentLength: 7 },
        { event: 'Progress', chunkLength: 3 },
        { event: 'Finished' },
      ],
      reported: [43, 100],
    },
    {
      name: 'never goes above 100 when more arrives than announced',
      events: [
        { event: 'Started', contentLength: 10 },
        { event: 'Progress', chunkLength: 6 },
        { event: 'Progress', chunkLength: 9 },
        { event: 'Finished' },
      ],
      reported: [60, 100, 100],
    },
    {
      name: 'reports nothing without a length until finished',
      events: [{ event: 'Started' }, { event: 'Progress', chunkLength: 5 }, { event: 'Finished' }],
      reported: [100],
    },
    {
      name: 'a zero length counts as none',
      events: [
        { event: 'Started', contentLength: 0 },
        { event: 'Progress', chunkLength: 5 },
      ],
      reported: [],
    },
  ];
  it.each(cases)('$name', ({ events, reported }) => {
    const seen: number[] = [];
    const report = progressReporter((p) => seen.push(p));
    events.forEach(report);
    expect(seen).toEqual(reported);
  });

  it('is quiet without a listener', () => {
    const report = progressReporter();
    expect(() =>
      [{ event: 'Started', contentLength: 2 }, { event: 'Finished' }].forEach((e) =>
        report(e as DownloadEvent),
      ),
    ).not.toThrow();
  });
});

describe('readAppVersion', () => {
  it('answers "web" in a browser', async () => {
    expect(await readAppVersion()).toBe('web');
  });

  it('asks the host once and keeps the answer', async () => {
    const host = installHost({});
    expect(await readAppVersion()).toBe('0.3.9');
    expect(await readAppVersion()).toBe('0.3.9');
    expect(host.calls.filter((c) => c === 'app:version')).toHaveLength(1);
  });

  it('answers "unknown" with a warning when the host cannot say', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installHost({
      version: () => {
        throw new Error('no application facility');
      },
    });
    expect(await readAppVersion()).toBe('unknown');
    expect(warn).toHaveBeenCalledWith('[updater] could not read app version:', 'no application facility');
  });
});

describe('checkForUpdate', () => {
  it('is always current in a browser', async () => {
    expect(await checkForUpdate()).toEqual({ status: 'current', currentVersion: 'web' });
  });

  it('answers current, available or error from the host', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installHost({ check: () => null });
    expect(await checkForUpdate()).toEqual({ status: 'current', currentVersion: '0.3.9' });

    installHost({ check: () => offer });
    const available = await checkForUpdate('0.3.9');
    expect(available).toMatchObject({ status: 'available', currentVersion: '0.3.9' });
    expect(available.status === 'available' && available.update).toMatchObject({
      version: '0.4.0',
      notes: 'Faster start',
    });

    installHost({ check: () => ({ ...offer, currentVersion: '' }) });
    expect(await checkForUpdate('0.3.8')).toMatchObject({ status: 'available', currentVersion: '0.3.8' });

    installHost({
      check: () => {
        throw new Error('Could not fetch a valid release JSON from the remote');
      },
    });
    expect(await checkForUpdate('0.3.9')).toEqual({
      status: 'error',
      currentVersion: '0.3.9',
      message: 'Could not fetch a valid release JSON from the remote',
      unreachable: true,
    });
    expect(console.warn).toHaveBeenCalledWith(
      '[updater] check failed:',
      'Could not fetch a valid release JSON from the remote',
    );

    installHost({
      check: () => {
        throw new Error('');
      },
    });
    expect(await checkForUpdate('0.3.9')).toMatchObject({ message: 'The update service did not respond.' });

    // A build without an update address was not kept from reaching anything: it is not set up.
    installHost({
      check: () => {
        throw new Error('Updates are not set up in this build.');
      },
    });
    expect(await checkForUpdate('0.3.9')).toMatchObject({
      message: 'Updates are not set up in this build.',
      unreachable: false,
    });
  });

  it('installs with progress from its own download only, then restarts', async () => {
    const host = installHost({
      check: () => offer,
      install: (emit) => {
        emit({ id: 'update-1', event: 'Started', contentLength: 7 });
        emit({ id: 'update-2', event: 'Progress', chunkLength: 7 });
        emit({ id: 'update-1', event: 'Progress', chunkLength: 3 });
        emit({ id: 'update-1', event: 'Finished' });
      },
    });
    const result = await checkForUpdate('0.3.9');
    if (result.status !== 'available') throw new Error('expected an update');
    const seen: number[] = [];
    await result.update.downloadAndInstall((p) => seen.push(p));
    expect(seen).toEqual([43, 100]);
    expect(host.calls.slice(-2)).toEqual(['updater:install', 'process:restart']);
  });

  it('does not restart when the install fails', async () => {
    const host = installHost({
      check: () => offer,
      install: () => {
        throw new Error('The signature verification failed');
      },
    });
    const result = await checkForUpdate('0.3.9');
    if (result.status !== 'available') throw new Error('expected an update');
    await expect(result.update.downloadAndInstall()).rejects.toThrow('The signature verification failed');
    expect(host.calls).not.toContain('process:restart');
  });
});

describe('updatePreference', () => {
  it.each([
    { stored: 'manual', expected: 'manual' },
    { stored: 'Manual', expected: 'auto' },
    { stored: 'auto', expected: 'auto' },
    { stored: undefined, expected: 'auto' },
  ])('$stored means $expected', ({ stored, expected }) => {
    expect(
      updatePreference(memoryStore(stored === undefined ? {} : { 'tavrin.updatePreference': stored })),
    ).toBe(expected);
  });

  it('is auto when the store cannot be read', () => {
    const blocked = memoryStore({});
    blocked.getItem = () => {
      throw new Error('SecurityError');
    };
    expect(updatePreference(blocked)).toBe('auto');
  });
});

describe('startupUpdateCheck', () => {
  const failingInstall = () => {
    throw new Error('The signature verification failed');
  };
  const cases = [
    {
      name: 'auto installs at once',
      preference: null,
      install: () => undefined,
      offered: false,
      restarted: true,
    },
    {
      name: 'manual offers',
      preference: 'manual',
      install: () => undefined,
      offered: true,
      restarted: false,
    },
    {
      name: 'a failed auto install offers',
      preference: null,
      install: failingInstall,
      offered: true,
      restarted: false,
    },
  ];
  it.each(cases)('$name', async ({ preference, install, offered, restarted }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    replaceStores({ local: memoryStore(preference ? { 'tavrin.updatePreference': preference } : {}) });
    const host = installHost({ check: () => offer, install });
    const offers: string[] = [];
    await startupUpdateCheck((update) => offers.push(update.version));
    expect(offers).toEqual(offered ? ['0.4.0'] : []);
    expect(host.calls.includes('process:restart')).toBe(restarted);
    if (install === failingInstall) {
      expect(console.warn).toHaveBeenCalledWith(
        '[updater] auto-install failed, notifying instead:',
        'The signature verification failed',
      );
    }
  });

  it('does nothing when there is no update, the check fails, or in a browser', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const offers: unknown[] = [];
    await startupUpdateCheck((u) => offers.push(u));
    installHost({ check: () => null });
    await startupUpdateCheck((u) => offers.push(u));
    installHost({
      check: () => {
        throw new Error('down');
      },
    });
    await startupUpdateCheck((u) => offers.push(u));
    expect(offers).toEqual([]);
  });
});
