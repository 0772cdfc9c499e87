import { describe, expect, it } from 'vitest';
import { ApiClientError } from '../errors';
import type { RunReference, TurnAuthStamp, TurnEvent } from '../runs/types';
import type { MessageAction } from './messages';
import { newPendingTurn } from './pending-turn';
import {
  beginTurn,
  endTurn,
  stepTurn,
  stopTurnHere,
  type TurnEffect,
  type TurnEnding,
  type TurnProgress,
} from './turn-step';
import type { PendingTurn } from './types';

// Events in, rows and effects out: each case folds a list of turn events over a fresh turn and reads
// the row changes and effects as short lines.

const stamp: TurnAuthStamp = Object.freeze({ generation: 1, sessionIdentity: 'credential:one' });
const usage = { input: 10, output: 1234, cacheRead: 2, cacheWrite: null, costUsd: 0.5 };

const durable = (cursor: number): RunReference => ({
  runId: 'run-1',
  threadId: 'thread-1',
  cursor,
  idempotencyKey: 'k',
  durability: 'durable',
  transport: 'durable-run-events',
});
const transient: RunReference = {
  threadId: 'thread-1',
  idempotencyKey: 'k',
  durability: 'transient',
  transport: 'legacy-sse',
};

type Event = TurnEvent extends infer T ? (T extends unknown ? Omit<T, 'auth'> : never) : never;
const on = (event: Event): TurnEvent => ({ ...event, auth: stamp }) as TurnEvent;
const accepted = (reference = durable(0)): Event => ({ type: 'accepted', reference, model: 'sonnet' });
const runState = (state: string, cursor: number, reasonCode = 'execution_started') =>
  ({ type: 'run-state', state, reasonCode, reference: durable(cursor) }) as Event;
const chat = (event: Record<string, unknown>, cursor?: number): Event => ({
  type: 'activity',
  event: event as { type: string },
  ...(cursor !== undefined ? { reference: durable(cursor) } : {}),
});
const token = (delta: string, cursor?: number) => chat({ type: 'token', delta }, cursor);
const done = (cursor?: number) =>
  chat(
    { type: 'done', threadId: 'thread-1', model: 'sonnet', usage, turn: { user: 1, assistant: 2 } },
    cursor,
  );
const heartbeat = (cursor: number): Event => ({ type: 'heartbeat', reference: durable(cursor) });
const reconnecting = (cursor: number): Event => ({
  type: 'reconnecting',
  reference: durable(cursor),
  attempt: 1,
});

function turnRecord(over: Partial<PendingTurn> = {}): PendingTurn {
  return {
    ...newPendingTurn({
      namespace: 'ns',
      conversationKey: 'conv-1',
      identity: { submissionId: 'sub-1', idempotencyKey: 'k' },
      payload: { message: 'hello', model: 'sonnet', anonymous: false },
      user: { id: 'u', role: 'user', content: 'hello', delivery: { state: 'sending' } },
      assistant: { id: 'a', role: 'assistant', blocks: [], isStreaming: true, replyToId: 'u' },
      updatedAt: 0,
    }),
    ...over,
  };
}

function rowLine(action: MessageAction): string {
  switch (action.type) {
    case 'turn-status':
      return `status ${action.state}`;
    case 'assistant-patched': {
      const { blocks, generatingPhase, quotaNotice } = action.patch;
      const shown = (blocks ?? []).map((b) => (b.kind === 'text' ? `${b.id}:${b.content}` : `[${b.id}]`));
      if (generatingPhase) shown.push(generatingPhase.label);
      if (quotaNotice) shown.push(`notice ${quotaNotice.message}`);
      return `reply ${shown.join(' ')}`;
    }
    case 'turn-failed':
      return `failed ${action.state}: ${action.error.whatHappened}`;
    default:
      return action.type;
  }
}

function effectLine(effect: TurnEffect): string {
  switch (effect.type) {
    case 'assign-thread':
      return `assign-thread ${effect.threadId}${effect.anonymous ? ' incognito' : ''}`;
    case 'report-run-state':
      return `report-run-state ${effect.state}`;
    case 'add-reply-usage':
      return `add-reply-usage ${effect.usage.output} in ${effect.calls} calls`;
    default:
      return effect.type;
  }
}

interface Played {
  rows: string[];
  effects: string[];
  stoppedAt?: number;
  progress: TurnProgress;
}

function play(events: Event[], turn = turnRecord(), ending?: TurnEnding, now = 1000): Played {
  const begun = beginTurn(turn, { stamp, model: 'sonnet', isNew: turn.acceptance === 'not-accepted' });
  let progress = begun.progress;
  const rows: string[] = [];
  const effects: string[] = [];
  let stoppedAt: number | undefined;
  for (const [index, event] of events.entries()) {
    const step = stepTurn(progress, on(event), now);
    progress = step.progress;
    rows.push(...step.actions.map(rowLine));
    effects.push(...step.effects.map(effectLine));
    if (step.stop) {
      stoppedAt = index;
      break;
    }
  }
  if (ending) {
    const ended = endTurn(progress, ending);
    progress = ended.progress;
    rows.push(...ended.actions.map(rowLine));
    effects.push(...ended.effects.map(effectLine));
  }
  return { rows, effects, progress, ...(stoppedAt !== undefined ? { stoppedAt } : {}) };
}

describe('a turn, event by event', () => {
  const cases: { name: string; events: Event[]; turn?: PendingTurn; rows: string[]; effects?: string[] }[] = [
    {
      name: 'a durable acceptance reports the thread and the queued run once',
      events: [accepted()],
      rows: ['status server-accepted'],
      effects: [
        'save',
        'clear-waiting-timers',
        'start-waiting-timer',
        'enter-usage-thread',
        'assign-thread thread-1',
        'report-accepted',
        'report-run-state queued',
      ],
    },
    {
      name: 'a transient acceptance reports nothing',
      events: [accepted(transient)],
      rows: ['status server-accepted'],
      effects: [
        'save',
        'clear-waiting-timers',
        'start-waiting-timer',
        'enter-usage-thread',
        'assign-thread thread-1',
      ],
    },
    {
      name: 'an incognito acceptance keeps its thread apart',
      events: [accepted()],
      turn: turnRecord({ payload: { message: 'hello', model: 'sonnet', anonymous: true } }),
      rows: ['status server-accepted'],
      effects: [
        'save',
        'clear-waiting-timers',
        'start-waiting-timer',
        'enter-usage-thread',
        'assign-thread thread-1 incognito',
      ],
    },
    {
      name: 'tokens after a tool open the next numbered text block',
      events: [
        accepted(),
        token('Hi', 1),
        chat({ type: 'tool_use_start', callId: 'c1', name: 'read', input: { path: 'a' } }, 2),
        chat({ type: 'tool_use_end', callId: 'c1', resultPreview: 'ok', durationMs: 3, resultBytes: 2 }, 3),
        token(' there', 4),
        token('!', 5),
      ],
      rows: [
        'status server-accepted',
        'status streaming',
        'reply text-1:Hi',
        'reply text-1:Hi [c1]',
        'reply text-1:Hi [c1]',
        'reply text-1:Hi [c1] text-2: there',
        'reply text-1:Hi [c1] text-2: there!',
      ],
    },
    {
      name: 'a run waiting for approval needs attention until it runs again',
      events: [
        accepted(),
        runState('waiting_for_approval', 1, 'waiting_for_approval'),
        runState('running', 2),
      ],
      rows: ['status server-accepted', 'status needs-attention', 'status streaming'],
    },
    {
      name: 'after a drop the next heartbeat shows the last run state again',
      events: [accepted(), runState('running', 1), reconnecting(1), heartbeat(1), token('x', 2)],
      rows: [
        'status server-accepted',
        'status streaming',
        'status reconnecting',
        'status streaming',
        'reply text-1:x',
      ],
    },
    {
      name: 'a queued run shows waiting after the heartbeat that follows a drop',
      events: [accepted(), runState('queued', 1, 'queued_behind_run'), reconnecting(1), heartbeat(1)],
      rows: ['status server-accepted', 'status waiting', 'status reconnecting', 'status waiting'],
    },
    {
      name: 'done finishes the reply once; the final run state stops reading',
      events: [
        accepted(),
        chat({ type: 'step_usage', step: 1, usage, cumulative: usage }, 1),
        token('Hi', 2),
        done(3),
        runState('succeeded', 4, 'execution_completed'),
      ],
      rows: [
        'status server-accepted',
        'status streaming',
        'reply text-1:Hi',
        'reply text-1:Hi Generated 1,234 tokens',
      ],
    },
    {
      name: 'a quota notice is patched onto the reply',
      events: [
        accepted(),
        chat({ type: 'quota_notice', level: 'warning', message: 'Low', degraded: false }, 1),
      ],
      rows: ['status server-accepted', 'reply notice Low'],
    },
    {
      name: 'events of an unknown kind, or missing the fields of their kind, change no row',
      events: [
        accepted(),
        chat({ type: 'token' }, 1),
        chat({ type: 'token', delta: 7 }, 2),
        chat({ type: 'done', threadId: 'thread-1' }, 3),
        chat({ type: 'quota_notice', level: 'loud', message: 'Low', degraded: false }, 4),
        chat({ type: 'later_kind', delta: 'x' }, 5),
        token('Hi', 6),
      ],
      rows: ['status server-accepted', 'status streaming', 'reply text-1:Hi'],
    },
  ];

  it.each(cases)('$name', ({ events, turn, rows, effects }) => {
    const played = play(events, turn);
    expect(played.rows).toEqual(rows);
    if (effects) expect(played.effects).toEqual(effects);
  });

  it('counts the usage of a reply and reports it complete once', () => {
    const played = play([
      accepted(),
      chat({ type: 'step_usage', step: 1, usage, cumulative: usage }, 1),
      done(2),
    ]);
    expect(played.effects.filter((e) => e.startsWith('add-reply-usage'))).toEqual([
      'add-reply-usage 1234 in 1 calls',
    ]);
    expect(played.effects.filter((e) => e === 'report-complete')).toHaveLength(1);
    expect(played.effects.filter((e) => e === 'reconcile-usage')).toHaveLength(1);
    expect(played.progress.turn.user.delivery?.state).toBe('completed');
    expect(played.progress.turn.assistant.isStreaming).toBe(false);
  });

  it('keeps the cursor of every applied event on the saved turn', () => {
    const played = play([accepted(), token('a', 1), runState('running', 2), heartbeat(3), token('b', 4)]);
    expect(played.progress.turn.reference?.cursor).toBe(4);
    expect(played.progress.turn.assistant.blocks).toEqual([{ kind: 'text', id: 'text-1', content: 'ab' }]);
  });
});

describe('where reading stops', () => {
  const cases: { name: string; events: Event[]; auth?: unknown; stoppedAt: number; failure?: string }[] = [
    { name: 'the run succeeded', events: [accepted(), runState('succeeded', 1)], stoppedAt: 1 },
    {
      name: 'the run was cancelled',
      events: [accepted(), runState('cancelled', 1, 'user_cancelled')],
      stoppedAt: 1,
      failure: 'This response was cancelled.',
    },
    {
      name: 'the provider failed',
      events: [{ type: 'provider-error', message: 'boom' }],
      stoppedAt: 0,
      failure: 'Tavrin could not complete this reply.',
    },
  ];
  it.each(cases)('$name', ({ events, stoppedAt, failure }) => {
    const played = play(events);
    expect(played.stoppedAt).toBe(stoppedAt);
    expect(played.progress.failure?.whatHappened).toBe(failure);
  });

  it.each([
    [
      'a stamp that is not frozen',
      { generation: 1, sessionIdentity: 'credential:one' },
      'ADAPTER_AUTH_SAFETY_CONFLICT',
    ],
    [
      'another session’s stamp',
      Object.freeze({ generation: 2, sessionIdentity: 'credential:two' }),
      undefined,
    ],
  ])('an event with %s changes nothing', (_name, auth, code) => {
    const begun = beginTurn(turnRecord(), { stamp, model: 'sonnet', isNew: true });
    const step = stepTurn(begun.progress, { ...on(token('x')), auth } as TurnEvent, 0);
    expect(step.stop).toBe(true);
    expect(step.actions).toEqual([]);
    expect(step.effects).toEqual([]);
    expect(step.progress.failure?.diagnostics.rawCode).toBe(code);
  });
});

describe('how a turn ends', () => {
  const cases: {
    name: string;
    events: Event[];
    ending: TurnEnding;
    rows: string[];
    effects: string[];
    acceptance: string;
  }[] = [
    {
      name: 'a completed reply is forgotten',
      events: [accepted(), token('Hi', 1), done(2), runState('succeeded', 3)],
      ending: { kind: 'ended' },
      rows: ['turn-completed', 'reply text-1:Hi Generated 1,234 tokens'],
      effects: ['forget'],
      acceptance: 'durable',
    },
    {
      name: 'a cancelled run is forgotten and offers Try again',
      events: [accepted(), runState('cancelled', 1, 'user_cancelled')],
      ending: { kind: 'ended' },
      rows: ['failed retryable: This response was cancelled.'],
      effects: ['forget'],
      acceptance: 'durable',
    },
    {
      name: 'events that stop without completion are a lost connection, kept for retry',
      events: [accepted(transient), token('Hi')],
      ending: { kind: 'ended' },
      rows: ['failed retryable: The response connection ended before completion was confirmed.'],
      effects: ['save'],
      acceptance: 'transient',
    },
    {
      name: 'a 409 on submit is a busy conversation',
      events: [],
      ending: { kind: 'error', error: new ApiClientError('busy', { status: 409 }) },
      rows: ['failed retryable: This conversation is already handling another reply.'],
      effects: ['save'],
      acceptance: 'not-accepted',
    },
    {
      name: 'an error without a status leaves the acceptance unknown',
      events: [],
      ending: { kind: 'error', error: new TypeError('Failed to fetch') },
      rows: ['failed retryable: The response connection ended before completion was confirmed.'],
      effects: ['save'],
      acceptance: 'unknown',
    },
    {
      name: 'a turn that needs attention and simply ends stays as it is',
      events: [accepted(), runState('paused', 1, 'user_paused')],
      ending: { kind: 'ended' },
      rows: [],
      effects: [],
      acceptance: 'durable',
    },
  ];

  it.each(cases)('$name', ({ events, ending, rows, effects, acceptance }) => {
    const before = play(events);
    const ended = endTurn(before.progress, ending);
    expect(ended.actions.map(rowLine)).toEqual(rows);
    expect(ended.effects.map(effectLine)).toEqual(effects);
    expect(ended.progress.turn.acceptance).toBe(acceptance);
  });
});

describe('a reply the user stopped', () => {
  /** Plays the events with the user's stop asked for before the first of them. */
  function playStopped(events: Event[]) {
    const begun = beginTurn(turnRecord(), { stamp, model: 'sonnet', isNew: true });
    let progress: TurnProgress = { ...begun.progress, stopRequested: true };
    const effects: string[] = [];
    for (const event of events) {
      const step = stepTurn(progress, on(event), 1000);
      progress = step.progress;
      effects.push(...step.effects.map(effectLine));
      if (step.stop) break;
    }
    const ended = endTurn(progress, { kind: 'ended' });
    return { effects, ended };
  }

  const cases: { name: string; events: Event[]; rows: string[]; failure?: string }[] = [
    {
      name: 'ends finished with what streamed when its run is cancelled for the stop',
      events: [accepted(), token('Hal', 1), runState('cancelled', 2, 'user_cancelled')],
      rows: ['turn-completed', 'reply text-1:Hal'],
    },
    {
      name: 'ends as usual when the reply finished before the stop reached the service',
      events: [accepted(), token('Hi', 1), done(2), runState('succeeded', 3)],
      rows: ['turn-completed', 'reply text-1:Hi Generated 1,234 tokens'],
    },
    {
      name: 'still shows a run that ended cancelled for another reason',
      events: [accepted(), token('Hal', 1), runState('cancelled', 2, 'lease_expired')],
      rows: ['failed retryable: This response was cancelled.'],
      failure: 'This response was cancelled.',
    },
    {
      name: 'still shows a run that failed meanwhile',
      events: [accepted(), token('Hal', 1), runState('failed', 2, 'model_error')],
      rows: ['failed retryable: This response failed.'],
      failure: 'This response failed.',
    },
  ];
  it.each(cases)('$name', ({ events, rows, failure }) => {
    const { effects, ended } = playStopped(events);
    expect(ended.actions.map(rowLine)).toEqual(rows);
    expect(ended.effects.map(effectLine)).toEqual(['forget']);
    expect(ended.progress.failure?.whatHappened).toBe(failure);
    if (!failure) expect(effects.filter((e) => e === 'report-complete')).toHaveLength(1);
  });

  it('keeps what streamed when the stop is carried out without the service', () => {
    const begun = beginTurn(turnRecord(), { stamp, model: 'sonnet', isNew: true });
    let progress = begun.progress;
    for (const event of [accepted(transient), token('Hal')])
      progress = stepTurn(progress, on(event), 0).progress;
    const ended = endTurn(stopTurnHere(progress), { kind: 'ended' });
    expect(ended.actions.map(rowLine)).toEqual(['turn-completed', 'reply text-1:Hal']);
    expect(ended.effects.map(effectLine)).toEqual(['forget']);
  });
});

describe('starting an attempt', () => {
  it('reconnects a durable turn into its shown blocks and keeps numbering after them', () => {
    const turn = turnRecord({
      acceptance: 'durable',
      reference: durable(3),
      assistant: {
        id: 'a',
        role: 'assistant',
        blocks: [{ kind: 'text', id: 'text-2', content: 'Hi' }],
        isStreaming: true,
      },
    });
    const begun = beginTurn(turn, { stamp, model: 'sonnet', isNew: false });
    expect(begun.actions.map((a) => a.type)).toEqual(['turn-reconnect-started']);
    const played = play(
      [chat({ type: 'tool_use_start', callId: 'c', name: 'x', input: {} }, 4), token('!', 5)],
      turn,
    );
    expect(played.rows.at(-1)).toBe('reply text-2:Hi [c] text-3:!');
  });

  it('resubmits any other turn into an emptied reply', () => {
    const turn = turnRecord({
      acceptance: 'transient',
      assistant: {
        id: 'a',
        role: 'assistant',
        blocks: [{ kind: 'text', id: 'text-1', content: 'Hi' }],
        isStreaming: false,
      },
    });
    const begun = beginTurn(turn, { stamp, model: 'sonnet', isNew: false });
    expect(begun.actions.map((a) => a.type)).toEqual(['turn-retried']);
    expect(begun.progress.blocks).toEqual([]);
  });
});

describe('a finished reply is finished', () => {
  const exhausted: Event = {
    type: 'provider-error',
    message: 'Run event connection ended before a terminal state.',
    code: 'RUN_EVENTS_RECONNECT_EXHAUSTED',
  };
  const streamFailed: Event = { type: 'provider-error', message: 'stream failed', code: 'stream_failed' };
  const finished = [accepted(), token('Hi', 1), done(2)];
  it.each([
    { name: 'a drop after done', events: [...finished, reconnecting(2)], ending: { kind: 'ended' } },
    { name: 'reconnects exhausted after done', events: [...finished, exhausted], ending: { kind: 'ended' } },
    { name: 'a stream error after done', events: [...finished, streamFailed], ending: { kind: 'ended' } },
    {
      name: 'an error passed on after done',
      events: finished,
      ending: { kind: 'error', error: new TypeError('Failed to fetch') },
    },
  ] as { name: string; events: Event[]; ending: TurnEnding }[])(
    '$name completes it',
    ({ events, ending }) => {
      const played = play(events, turnRecord(), ending);
      expect(played.rows).not.toContain('status reconnecting');
      expect(played.rows.slice(-2)).toEqual(['turn-completed', 'reply text-1:Hi Generated 1,234 tokens']);
      expect(played.effects.at(-1)).toBe('forget');
      expect(played.progress.failure).toBeUndefined();
    },
  );
});

describe('usage and completion are counted once', () => {
  const countOf = (played: Played, effect: string) =>
    played.effects.filter((line) => line.startsWith(effect)).length;

  it.each([
    {
      name: 'a new durable turn adds its usage at once and checks it with the service',
      turn: turnRecord(),
      events: [accepted(), done(1), runState('succeeded', 2)],
      added: 1,
    },
    {
      name: 'a run re-attached after it finished unwatched takes only the service figure',
      turn: turnRecord({ acceptance: 'durable', reference: durable(0) }),
      events: [accepted(), token('Hi', 1), done(2), runState('succeeded', 3)],
      added: 0,
    },
    {
      name: 'a transient stream that repeats done',
      turn: turnRecord(),
      events: [accepted(transient), done(), done()],
      added: 1,
    },
  ])('$name', ({ turn, events, added }) => {
    const played = play(events, turn);
    expect(countOf(played, 'add-reply-usage')).toBe(added);
    expect(countOf(played, 'reconcile-usage')).toBe(1);
    expect(countOf(played, 'report-complete')).toBe(1);
  });
});
