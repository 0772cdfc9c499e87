import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunRecord } from '../../client/runs/types';
import { createRunStateFollower, listedRunState, withListedState } from './runStateFollow';

const run = (threadId: string, state: string, id = `run-${threadId}-${state}`): RunRecord =>
  ({ id, threadId, state, idempotencyKey: 'k', updatedAt: '2026-12-16T00:00:00Z' }) as RunRecord;

/** A follower over a scripted run list: each read answers the next listing (or fails on an Error). */
function follower(listings: (RunRecord[] | Error)[], marked = ['t1']) {
  let session = 1;
  const applied: [string, string | null][] = [];
  const listRuns = vi.fn(async () => {
    const next = listings.length > 1 ? listings.shift()! : listings[0]!;
    if (next instanceof Error) throw next;
    return next;
  });
  const follow = createRunStateFollower({
    listRuns,
    isMarked: (threadId) => marked.includes(threadId),
    apply: (threadId, state) => applied.push([threadId, state]),
    session: () => session,
    delays: [0, 1000, 3000],
  });
  return { follow, applied, listRuns, newSession: () => (session += 1) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('following a run after its turn ended', () => {
  it.each([
    ['ended failed', [[run('t1', 'failed'), run('t1', 'running', 'older')]], [['t1', 'failed']], 1],
    ['no longer listed', [[run('t2', 'running')]], [['t1', null]], 1],
    [
      'still going, then ended',
      [[run('t1', 'running')], [run('t1', 'succeeded')]],
      [
        ['t1', 'running'],
        ['t1', 'succeeded'],
      ],
      2,
    ],
    [
      'still waiting after every read',
      [[run('t1', 'waiting_for_approval')]],
      [
        ['t1', 'waiting_for_approval'],
        ['t1', 'waiting_for_approval'],
        ['t1', 'waiting_for_approval'],
      ],
      3,
    ],
    ['unreadable, then ended', [new Error('offline'), [run('t1', 'cancelled')]], [['t1', 'cancelled']], 2],
  ])('takes the service’s word for a run %s', async (_name, listings, applied, reads) => {
    const subject = follower(listings as (RunRecord[] | Error)[]);
    subject.follow.turnEnded('t1');
    await vi.runAllTimersAsync();
    expect(subject.applied).toEqual(applied);
    expect(subject.listRuns).toHaveBeenCalledTimes(reads);
  });

  it('reads nothing for a thread the sidebar does not mark', async () => {
    const subject = follower([[run('t9', 'running')]]);
    subject.follow.turnEnded('t9');
    await vi.runAllTimersAsync();
    expect(subject.listRuns).not.toHaveBeenCalled();
  });

  it.each([
    ['a state heard from the run itself', (s: ReturnType<typeof follower>) => s.follow.heard('t1')],
    ['a new session', (s: ReturnType<typeof follower>) => s.newSession()],
    ['the layout going away', (s: ReturnType<typeof follower>) => s.follow.stop()],
  ])('drops an answer that arrives after %s', async (_name, overtake) => {
    let answer: (runs: RunRecord[]) => void = () => undefined;
    const subject = follower([]);
    subject.listRuns.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    subject.follow.turnEnded('t1');
    await vi.advanceTimersByTimeAsync(0);
    overtake(subject);
    answer([run('t1', 'running')]);
    await vi.runAllTimersAsync();
    expect(subject.applied).toEqual([]);
  });
});

describe('the run-state map', () => {
  it('marks a going state and unmarks an ended or unlisted run', () => {
    const marked = new Map([['t1', 'running']]);
    expect([...withListedState(marked, 't1', 'waiting_for_input')]).toEqual([['t1', 'waiting_for_input']]);
    expect([...withListedState(marked, 't1', 'failed')]).toEqual([]);
    expect([...withListedState(marked, 't1', null)]).toEqual([]);
  });

  it('reads the newest listed run of the thread', () => {
    expect(listedRunState([run('t2', 'running'), run('t1', 'failed'), run('t1', 'running')], 't1')).toBe(
      'failed',
    );
    expect(listedRunState([], 't1')).toBeNull();
  });
});
