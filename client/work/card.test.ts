import { describe, expect, it } from 'vitest';
import {
  buildCardReducer,
  initialBuildCardState,
  isStale,
  statusPill,
  traceKeys,
  type BuildCardAction,
  type BuildCardState,
  type StreamConn,
} from './card';

const T0 = 1_000_000;
const run = (actions: BuildCardAction[], start = initialBuildCardState(T0)): BuildCardState =>
  actions.reduce(buildCardReducer, start);
const status = (value: Record<string, unknown>, at = T0): BuildCardAction => ({
  type: 'frame',
  frame: { type: 'status', status: value },
  at,
});
const trace = (event: Record<string, unknown>, at = T0): BuildCardAction => ({
  type: 'frame',
  frame: { type: 'trace', event },
  at,
});

describe('status pill', () => {
  it.each<[string, string | null, StreamConn, string, string, boolean]>([
    ['nothing yet, failed', null, 'failed', 'unavailable', 'error', true],
    ['nothing yet', null, 'connecting', 'waiting for status', 'neutral', true],
    ['nothing yet, ended', null, 'ended', 'waiting for status', 'neutral', true],
    ['running, stream over', 'running', 'ended', 'disconnected · last reported running', 'neutral', true],
    ['running, stream failed', 'running', 'failed', 'disconnected · last reported running', 'neutral', true],
    ['running, live', 'running', 'open', 'running', 'accent', false],
    ['running, reconnecting', 'running', 'connecting', 'running', 'accent', false],
    ['shipped', 'shipped', 'ended', 'shipped', 'success', false],
    ['noop', 'noop', 'ended', 'no changes', 'neutral', false],
    ['error', 'error', 'failed', 'failed', 'error', false],
    ['another status', 'queued', 'open', 'queued', 'neutral', false],
  ])('%s', (_name, value, conn, text, tone, announced) => {
    const pill = statusPill(value === null ? null : { status: value }, conn);
    expect(pill).toMatchObject({ text, tone, announced });
    expect(pill.pulsing).toBe(text === 'running');
  });
});

describe('stale rule', () => {
  const live = run([status({ status: 'running' }, T0)]);
  it.each([
    ['a fresh frame', live, T0 + 1000, false],
    ['exactly five minutes of silence', live, T0 + 300000, false],
    ['more than five minutes of silence', live, T0 + 300001, true],
    ['finished work after an hour', run([status({ status: 'shipped' })]), T0 + 3600000, false],
    [
      'running work whose stream ended',
      run([status({ status: 'running' }), { type: 'stream-ended' }]),
      T0,
      true,
    ],
    [
      'running work whose stream failed',
      run([status({ status: 'running' }), { type: 'stream-failed', error: new TypeError('network') }]),
      T0,
      true,
    ],
  ])('%s', (_name, state, now, stale) => {
    expect(isStale(buildCardReducer(state, { type: 'tick', at: now }))).toBe(stale);
  });

  it('counts from the last frame, not from the opening of the stream', () => {
    const state = run([status({ status: 'running' }, T0), trace({ title: 'step' }, T0 + 200000)]);
    expect(isStale(buildCardReducer(state, { type: 'tick', at: T0 + 450000 }))).toBe(false);
    expect(isStale(buildCardReducer(state, { type: 'tick', at: T0 + 500001 }))).toBe(true);
  });
});

describe('build card state', () => {
  it('goes from connecting to open on the first frame and ends after a status', () => {
    const opened = run([{ type: 'stream-opened', at: T0 }, trace({ title: 'a' }, T0 + 5)]);
    expect(opened).toMatchObject({ conn: 'open', lastFrameAt: T0 + 5, status: null });
    const ended = run([status({ status: 'running' }), { type: 'stream-ended' }], opened);
    expect(ended).toMatchObject({ conn: 'ended', interruptible: false, streamFailure: null });
  });

  it('fails a stream that ended without any status, as unavailable work information', () => {
    const state = run([trace({ title: 'a' }), { type: 'stream-ended' }]);
    expect(state.conn).toBe('failed');
    expect(state.streamFailure).toMatchObject({
      kind: 'unavailable',
      actionLabel: 'Retry',
      diagnostics: {
        rawCode: 'WORK_STATUS_UNAVAILABLE',
        rawMessage: 'Execution provider returned no work status',
      },
    });
  });

  it('keeps the status across a reconnect but empties the trace and forgets the interrupt', () => {
    const before = run([
      status({ status: 'running', phase: 'coding' }),
      trace({ title: 'a' }),
      { type: 'interrupt-sending' },
      { type: 'interrupt-settled', result: { ok: false } },
      { type: 'stream-failed', error: new TypeError('network') },
    ]);
    const after = run([{ type: 'reconnect' }, { type: 'stream-opened', at: T0 + 10 }], before);
    expect(after).toMatchObject({
      status: { status: 'running', phase: 'coding' },
      trace: [],
      conn: 'connecting',
      streamFailure: null,
      epoch: 1,
      interruptState: 'idle',
      interruptFailure: null,
      statusOnStream: false,
    });
    // The old status does not count for the new stream: ending without a new one is a failure.
    expect(run([{ type: 'stream-ended' }], after).conn).toBe('failed');
  });

  it.each([
    ['closes by itself when the work finishes', [], false],
    [
      'stays open when the user opened it again',
      [{ type: 'toggle-expanded' }, { type: 'toggle-expanded' }],
      true,
    ],
    ['stays closed when the user closed it', [{ type: 'toggle-expanded' }], false],
  ] as [string, BuildCardAction[], boolean][])('%s', (_name, toggles, expanded) => {
    const state = run([status({ status: 'running' }), ...toggles, status({ status: 'noop' })]);
    expect(state.expanded).toBe(expanded);
  });

  it('does not close again on a later status once finished', () => {
    const state = run([
      status({ status: 'error' }),
      { type: 'toggle-expanded' },
      status({ status: 'error' }),
    ]);
    expect(state.expanded).toBe(true);
  });

  it.each([
    ['accepted', { ok: true }, 'sent', null],
    ['answered without ok', { ok: false }, 'failed', { kind: 'failed', retryable: false }],
  ] as const)('settles an interrupt that was %s', (_name, result, interruptState, failure) => {
    const state = run([
      status({ status: 'running' }),
      { type: 'interrupt-sending' },
      { type: 'interrupt-settled', result },
    ]);
    expect(state.interruptState).toBe(interruptState);
    expect(state.interruptible).toBe(false);
    if (failure === null) expect(state.interruptFailure).toBeNull();
    else
      expect(state.interruptFailure).toMatchObject({
        ...failure,
        diagnostics: { rawCode: 'WORK_INTERRUPT_REJECTED' },
      });
  });

  it('asks for the thread only on the first opening', () => {
    const opened = run([{ type: 'toggle-thread' }]);
    expect(opened).toMatchObject({ threadOpen: true, threadState: 'loading' });
    const failed = run(
      [{ type: 'thread-failed', error: new Error('boom') }, { type: 'toggle-thread' }],
      opened,
    );
    expect(failed).toMatchObject({ threadOpen: false, threadState: 'error' });
    expect(run([{ type: 'toggle-thread' }], failed)).toMatchObject({
      threadOpen: true,
      threadState: 'error',
    });
  });

  it('ignores frames it cannot read but still counts them as signs of life', () => {
    const state = run([
      status({ status: 'running' }, T0),
      { type: 'frame', frame: { type: 'status', status: { phase: 'no status text' } }, at: T0 + 1 },
      { type: 'frame', frame: { type: 'trace', event: 'not an object' }, at: T0 + 2 },
      { type: 'frame', frame: { type: 'heartbeat' }, at: T0 + 3 },
    ]);
    expect(state).toMatchObject({ status: { status: 'running' }, trace: [], lastFrameAt: T0 + 3 });
  });
});

describe('trace keys', () => {
  it('uses the event identity when complete and unique, else the place', () => {
    expect(
      traceKeys([
        { title: 'a', tickId: 't1', seq: 1 },
        { title: 'b', tickId: 't1' },
        { title: 'c', tickId: 't1', seq: 1 },
        { title: 'd', tickId: 0, seq: 0 },
      ]),
    ).toEqual(['t1:1', '#1', '#2', '0:0']);
  });
});
