import { describe, expect, it, vi } from 'vitest';
import type { AuthSnapshot } from '../../client/session/auth';
import { ApiClientError } from '../../client/errors';
import type { RecoveryRecord } from '../../client/recovery';
import type { RunRecord } from '../../client/runs/types';
import {
  NO_SESSION_AFTER_SIGN_IN,
  buildRunStates,
  runStartup,
  withRunState,
  type StartupDependencies,
  type StartupState,
} from './startup';

const nonterminal = (state: string) => !['succeeded', 'failed', 'cancelled'].includes(state);
const snapshot = { generation: 1, recoveryIdentity: '{"principalId":"u1"}' } as AuthSnapshot;
const run = (id: string, threadId: string, state: string) => ({ id, threadId, state }) as RunRecord;
const record = { runId: 'r-1', threadId: 't-1' } as RecoveryRecord;

function deps(patch: Partial<StartupDependencies> = {}): StartupDependencies {
  return {
    selectSession: async () => snapshot,
    checkHealth: async () => true,
    deriveRecoveryNamespace: async () => 'ns-1',
    latestDurableRecovery: () => undefined,
    listRuns: async () => [],
    reconcileRecoveryRecords: vi.fn(),
    isNonterminalRunState: nonterminal,
    signOut: vi.fn(async () => undefined),
    ...patch,
  };
}

async function start(d: StartupDependencies, afterSignIn = false) {
  let state: Partial<StartupState> = {};
  await runStartup(
    d,
    (patch) => (state = { ...state, ...patch }),
    () => true,
    afterSignIn,
  );
  return state;
}

describe('runStartup', () => {
  it('selects, probes, derives the namespace, reconciles and becomes ready', async () => {
    const d = deps({ listRuns: async () => [run('r-9', 't-9', 'running')] });
    const state = await start(d);
    expect(state).toMatchObject({
      ready: true,
      showSignIn: false,
      auth: snapshot,
      recoveryNamespace: 'ns-1',
    });
    expect(state.runStates).toEqual(new Map([['t-9', 'running']]));
    expect(d.reconcileRecoveryRecords).toHaveBeenCalledWith('ns-1', [run('r-9', 't-9', 'running')]);
    expect(state.selection).toBeUndefined();
  });

  it('reads the latest recovery record before reconciling', async () => {
    const order: string[] = [];
    await start(
      deps({
        latestDurableRecovery: () => (order.push('latest'), undefined),
        reconcileRecoveryRecords: () => order.push('reconcile'),
      }),
    );
    expect(order).toEqual(['latest', 'reconcile']);
  });

  it.each([
    ['its run is still listed as running', async () => [run('r-1', 't-1', 'running')], 't-1', false],
    ['its run is listed as succeeded', async () => [run('r-1', 't-1', 'succeeded')], undefined, false],
    ['the listing fails', async () => Promise.reject(new Error('down')), 't-1', true],
  ])('reopens the latest record when %s', async (_name, listRuns, opened, unavailable) => {
    const state = await start(deps({ latestDurableRecovery: () => record, listRuns }));
    expect(state.activeThreadId).toBe(opened);
    expect(state.selection).toEqual(opened ? { key: opened, threadId: opened } : undefined);
    expect(state.runStatesUnavailable).toBe(unavailable);
    expect(state.ready).toBe(true);
  });

  it('shows sign-in without a session, and after sign-in fails with the no-session text', async () => {
    const none = deps({ selectSession: async () => null });
    expect(await start(none)).toMatchObject({ showSignIn: true, ready: false });
    await expect(start(none, true)).rejects.toThrow(NO_SESSION_AFTER_SIGN_IN);
  });

  it('shows the unreachable failure when the probe fails, without touching sign-in', async () => {
    const state = await start(deps({ checkHealth: async () => false }));
    expect(state.startupFailure).toMatchObject({
      kind: 'unavailable',
      whatHappened: 'The response provider is unavailable.',
      actionLabel: 'Retry',
    });
    expect(state.showSignIn).toBeUndefined();
    expect(state.ready).toBe(false);
  });

  it.each([
    ['an unauthorized session', new ApiClientError('nope', { status: 401, code: 'unauthorized' }), true],
    ['a safety conflict', new ApiClientError('x', { code: 'AUTH_GENERATION_SAFETY_CONFLICT' }), true],
    ['a server failure', new ApiClientError('boom', { status: 500, code: 'HTTP_500' }), false],
  ])('handles %s', async (_name, error, signsOut) => {
    const d = deps({ selectSession: () => Promise.reject(error) });
    const state = await start(d);
    expect(d.signOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    expect(state.showSignIn).toBe(signsOut ? true : undefined);
    expect(state.startupFailure === null || state.startupFailure === undefined).toBe(signsOut);
    await expect(start(deps({ selectSession: () => Promise.reject(error) }), true)).rejects.toBe(error);
  });

  it('sends the probe with the session look-up and the runs listing with the namespace derivation', async () => {
    const asked: string[] = [];
    const gate = <T>(name: string, value: T) => {
      let open: () => void = () => undefined;
      const promise = new Promise<T>((resolve) => (open = () => resolve(value)));
      return { ask: () => (asked.push(name), promise), open: () => open() };
    };
    const session = gate('session', snapshot);
    const health = gate('health', true);
    const namespace = gate('namespace', 'ns-1');
    const runs = gate<RunRecord[]>('runs', []);
    const running = start(
      deps({
        selectSession: session.ask,
        checkHealth: health.ask,
        deriveRecoveryNamespace: namespace.ask,
        listRuns: runs.ask,
      }),
    );
    await Promise.resolve();
    expect(asked.sort()).toEqual(['health', 'session']);
    session.open();
    health.open();
    await vi.waitFor(() => expect(asked).toHaveLength(4));
    namespace.open();
    runs.open();
    expect(await running).toMatchObject({ ready: true, recoveryNamespace: 'ns-1' });
  });

  it.each([
    ['no session', async () => null, true as boolean | undefined, false],
    ['a session', async () => snapshot, undefined, true],
  ])(
    'takes the probe after the session look-up: a failing probe with %s',
    async (_name, selectSession, signIn, failure) => {
      const listRuns = vi.fn(async () => []);
      const state = await start(
        deps({ selectSession, checkHealth: () => Promise.reject(new Error('down')), listRuns }),
      );
      expect(state.showSignIn).toBe(signIn);
      expect(Boolean(state.startupFailure)).toBe(failure);
      expect(state.ready).toBe(false);
      expect(listRuns).not.toHaveBeenCalled();
    },
  );

  it('changes nothing after a newer run has begun', async () => {
    let current = true;
    let release: (value: AuthSnapshot) => void = () => undefined;
    const d = deps({ selectSession: () => new Promise((resolve) => (release = resolve)) });
    const patches: Partial<StartupState>[] = [];
    const running = runStartup(
      d,
      (patch) => patches.push(patch),
      () => current,
    );
    current = false;
    release(snapshot);
    await running;
    expect(patches).toHaveLength(1); // only the reset at the start
  });
});

describe('run states', () => {
  it('keeps the first listed run of a thread and only runs that have not ended', () => {
    const states = buildRunStates(
      [
        run('a', 't-1', 'running'),
        run('b', 't-1', 'queued'),
        run('c', 't-2', 'succeeded'),
        run('d', 't-3', 'paused'),
      ],
      nonterminal,
    );
    expect(states).toEqual(
      new Map([
        ['t-1', 'running'],
        ['t-3', 'paused'],
      ]),
    );
  });

  it('sets waiting states and removes ended ones', () => {
    const waiting = withRunState(new Map(), 't-1', 'waiting_for_input');
    expect(waiting.get('t-1')).toBe('waiting_for_input');
    expect(withRunState(waiting, 't-1', 'cancelled').has('t-1')).toBe(false);
  });
});
