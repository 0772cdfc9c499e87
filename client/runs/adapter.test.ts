import { describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../errors';
import { createRunAdapter, RECONNECT_EXHAUSTED_CODE, RECONNECT_EXHAUSTED_MESSAGE } from './adapter';
import type { ChatSubmission } from './requests';
import type { ChatPayload, RunReference, TurnEvent } from './types';

const RUN = 'run-1';
const THREAD = 'thread-1';
const KEY = 'key-1';
const auth = { generation: 3, sessionIdentity: 'credential:abc' };
const payload: ChatPayload = { message: 'hi', model: 'sonnet', anonymous: false };

async function* frames(values: unknown[], thenThrow?: unknown): AsyncGenerator<unknown, void> {
  for (const value of values) yield value;
  if (thenThrow !== undefined) throw thenThrow;
}

const token = (seq: number, delta: string) => ({
  type: 'chat.token',
  runId: RUN,
  threadId: THREAD,
  seq,
  data: { type: 'token', delta },
});
const state = (seq: number, to: string) => ({
  type: 'run.state_changed',
  runId: RUN,
  threadId: THREAD,
  seq,
  data: { from: 'running', state: to, stateCategory: to, reasonCode: 'execution_completed' },
});
const streamError = (code: string, retryable: boolean, afterSeq: number) => ({
  type: 'stream_error',
  code,
  message: `error ${code}`,
  retryable,
  runId: RUN,
  threadId: THREAD,
  afterSeq,
  requestId: 'req-7',
});

function durableSubmission(key = KEY): ChatSubmission {
  return { acceptance: { runId: RUN, threadId: THREAD, idempotencyKey: key }, events: frames([]) };
}

/** An adapter whose run event connections answer from a script, one entry per connection. */
function scripted(
  connections: ((afterSeq: number) => AsyncGenerator<unknown, void>)[],
  submission = durableSubmission(),
) {
  const opened: number[] = [];
  const delays: number[] = [];
  const adapter = createRunAdapter({
    submitChat: async () => submission,
    streamRunEvents: (_runId, afterSeq) => {
      opened.push(afterSeq);
      const next = connections.shift();
      return next ? next(afterSeq) : frames([]);
    },
    random: () => 0.5,
    sleep: async (ms) => void delays.push(ms),
  });
  return { adapter, opened, delays };
}

async function collect(events: AsyncIterable<TurnEvent>): Promise<TurnEvent[]> {
  const out: TurnEvent[] = [];
  for await (const event of events) out.push(event);
  return out;
}

const summary = (events: TurnEvent[]) =>
  events.map((e) => {
    if (e.type === 'activity')
      return `activity:${(e.event as { delta?: string }).delta ?? e.event.type}@${e.reference?.cursor}`;
    if (e.type === 'reconnecting') return `reconnecting:${e.attempt}@${e.reference.cursor}`;
    if (e.type === 'run-state') return `run-state:${e.state}@${e.reference.cursor}`;
    if (e.type === 'provider-error') return `provider-error:${e.code ?? ''}:${e.message}`;
    return e.type;
  });

describe('run adapter, durable path', () => {
  it('resumes after a drop from the committed cursor, skipping replayed duplicates', async () => {
    const { adapter, opened, delays } = scripted([
      () => frames([token(1, 'a'), token(2, 'b')], new TypeError('network down')),
      () => frames([token(1, 'a'), token(2, 'b'), token(3, 'c'), state(4, 'succeeded')]),
    ]);
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(summary(events)).toEqual([
      'accepted',
      'activity:a@1',
      'activity:b@2',
      'reconnecting:1@2',
      'activity:c@3',
      'run-state:succeeded@4',
    ]);
    expect(opened).toEqual([0, 2]);
    expect(delays).toEqual([250]);
    for (const event of events) {
      expect(event.auth).toEqual(auth);
      expect(Object.isFrozen(event.auth)).toBe(true);
    }
  });

  it('gives up after five clean ends without a terminal state', async () => {
    const { adapter, opened, delays } = scripted([]);
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(summary(events)).toEqual([
      'accepted',
      'reconnecting:1@0',
      'reconnecting:2@0',
      'reconnecting:3@0',
      'reconnecting:4@0',
      `provider-error:${RECONNECT_EXHAUSTED_CODE}:${RECONNECT_EXHAUSTED_MESSAGE}`,
    ]);
    expect(opened).toHaveLength(5);
    expect(delays).toEqual([250, 500, 1000, 2000]);
  });

  it('does not reset the attempt count when a connection delivers events', async () => {
    const { adapter, opened } = scripted(
      [1, 2, 3, 4, 5, 6].map((seq) => () => frames([token(seq, String(seq))], new TypeError('dropped'))),
    );
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(opened).toEqual([0, 1, 2, 3, 4]);
    expect(summary(events).at(-1)).toBe('provider-error:RUN_EVENTS_DISCONNECTED:dropped');
  });

  it('reports the last failure when reconnects run out', async () => {
    const busy = new ApiClientError('Service busy', { status: 503, code: 'HTTP_503', requestId: 'r-9' });
    const { adapter } = scripted([1, 2, 3, 4, 5].map(() => () => frames([], busy)));
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(events.at(-1)).toMatchObject({
      type: 'provider-error',
      message: 'Service busy',
      code: 'HTTP_503',
      requestId: 'r-9',
    });
  });

  it.each([
    [
      'a retryable stream error is resumed',
      streamError('upstream_reset', true, 1),
      ['accepted', 'activity:a@1', 'reconnecting:1@1', 'activity:b@2', 'run-state:succeeded@3'],
    ],
    [
      'a retryable one whose code names a conflict is reported',
      streamError('lease_conflict', true, 1),
      ['accepted', 'activity:a@1', 'provider-error:lease_conflict:error lease_conflict'],
    ],
    [
      'a non-retryable one is reported',
      streamError('upstream_reset', false, 1),
      ['accepted', 'activity:a@1', 'provider-error:upstream_reset:error upstream_reset'],
    ],
  ])('%s', async (_name, errorFrame, expected) => {
    const { adapter } = scripted([
      () => frames([token(1, 'a'), errorFrame, token(2, 'never')]),
      () => frames([token(2, 'b'), state(3, 'succeeded')]),
    ]);
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(summary(events)).toEqual(expected);
    const last = events.at(-1)!;
    if (last.type === 'provider-error') expect(last.requestId).toBe('req-7');
  });

  it.each([
    [
      'a gap',
      [token(1, 'a'), token(3, 'c')],
      'Run replay returned a sequence gap before the next committed event.',
    ],
    [
      'another lineage',
      [{ ...token(1, 'a'), runId: 'run-2' }],
      'Run replay returned malformed or mismatched canonical lineage.',
    ],
    [
      'a heartbeat behind the cursor',
      [token(1, 'a'), { type: 'heartbeat', runId: RUN, threadId: THREAD, afterSeq: 0 }],
      'Run replay heartbeat did not match the accepted run and committed cursor.',
    ],
    [
      'a malformed frame',
      [{ type: 'heartbeat', runId: RUN, threadId: THREAD, afterSeq: 0, extra: 1 }],
      'Run replay returned a malformed heartbeat frame.',
    ],
  ])('ends the turn on %s with the safety code', async (_name, connection, message) => {
    const { adapter } = scripted([() => frames(connection)]);
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(events.at(-1)).toMatchObject({
      type: 'provider-error',
      code: 'canonical_replay_safety_conflict',
      message,
    });
  });

  it('passes on failures that a retry cannot fix', async () => {
    const gone = new ApiClientError('Run not found', { status: 404, code: 'not_found' });
    const { adapter } = scripted([() => frames([token(1, 'a')], gone)]);
    const seen: TurnEvent[] = [];
    await expect(async () => {
      for await (const event of adapter.events({ payload, idempotencyKey: KEY, auth })) seen.push(event);
    }).rejects.toBe(gone);
    expect(summary(seen)).toEqual(['accepted', 'activity:a@1']);
  });

  it('re-attaches to an accepted run from its reference without submitting', async () => {
    let submitted = false;
    const reference: RunReference = {
      runId: RUN,
      threadId: THREAD,
      cursor: 2,
      idempotencyKey: KEY,
      durability: 'durable',
      transport: 'durable-run-events',
    };
    const adapter = createRunAdapter({
      submitChat: async () => {
        submitted = true;
        return durableSubmission();
      },
      streamRunEvents: (_r, afterSeq) => frames([token(afterSeq + 1, 'c'), state(afterSeq + 2, 'succeeded')]),
    });
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, reference, auth }));
    expect(submitted).toBe(false);
    expect(summary(events)).toEqual(['accepted', 'activity:c@3', 'run-state:succeeded@4']);
    expect(events[0]).toMatchObject({ reference: { cursor: 2 } });
  });

  it('hands on "done" with the accepted thread and ends on a chat error', async () => {
    const usage = { input: 1, output: 2 };
    const done = {
      type: 'chat.done',
      runId: RUN,
      threadId: THREAD,
      seq: 1,
      data: { type: 'done', threadId: THREAD, model: 'sonnet', usage, turn: { user: 1, assistant: 2 } },
    };
    const error = {
      type: 'chat.error',
      runId: RUN,
      threadId: THREAD,
      seq: 2,
      data: { type: 'error', message: 'The model failed.' },
    };
    const { adapter } = scripted([() => frames([done, error, state(3, 'failed')])]);
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(summary(events)).toEqual(['accepted', 'activity:done@1', 'provider-error::The model failed.']);
    expect(events[2]).not.toHaveProperty('code');
  });

  it('refuses an acceptance that echoes another key before yielding anything', async () => {
    const { adapter } = scripted([], durableSubmission('other-key'));
    const seen: TurnEvent[] = [];
    await expect(async () => {
      for await (const event of adapter.events({ payload, idempotencyKey: KEY, auth })) seen.push(event);
    }).rejects.toMatchObject({
      message: 'Server returned a different idempotency key',
      code: 'IDEMPOTENCY_KEY_MISMATCH',
    });
    expect(seen).toEqual([]);
  });

  it('cancels the reconnect wait with the turn signal', async () => {
    const controller = new AbortController();
    const adapter = createRunAdapter({
      submitChat: async () => durableSubmission(),
      streamRunEvents: () => frames([]),
    });
    const seen: TurnEvent[] = [];
    await expect(async () => {
      for await (const event of adapter.events({
        payload,
        idempotencyKey: KEY,
        auth,
        signal: controller.signal,
      })) {
        seen.push(event);
        if (event.type === 'reconnecting') controller.abort();
      }
    }).rejects.toMatchObject({ name: 'AbortError' });
    expect(summary(seen)).toEqual(['accepted', 'reconnecting:1@0']);
  });
});

describe('run adapter, a silent stream', () => {
  /** A connection that delivers `values` and then neither writes nor closes until it is cancelled. */
  async function* thenSilent(values: unknown[], signal?: AbortSignal): AsyncGenerator<unknown, void> {
    yield* values;
    if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
    await new Promise<void>((_resolve, reject) =>
      signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), {
        once: true,
      }),
    );
  }

  const heartbeat = (afterSeq: number) => ({ type: 'heartbeat', runId: RUN, threadId: THREAD, afterSeq });

  it('counts as dropped and reconnects from the cursor; heartbeats keep it alive', async () => {
    const connections = [
      (signal?: AbortSignal) => thenSilent([token(1, 'a')], signal),
      async function* (signal?: AbortSignal) {
        // Heartbeats spaced under the limit keep this connection, then it goes silent after seq 2.
        for (const frame of [heartbeat(1), heartbeat(1), token(2, 'b')]) {
          await new Promise((resolve) => setTimeout(resolve, 30));
          yield frame;
        }
        yield* thenSilent([], signal);
      },
      () => frames([token(3, 'c'), state(4, 'succeeded')]),
    ];
    const opened: number[] = [];
    let events: TurnEvent[] = [];
    const adapter = createRunAdapter({
      submitChat: async () => durableSubmission(),
      streamRunEvents: (_runId, afterSeq, signal) => {
        opened.push(afterSeq);
        return connections.shift()!(signal);
      },
      sleep: async () => undefined,
      silenceLimitMs: 40,
    });
    vi.useFakeTimers();
    try {
      const collected = collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
      // The clock moves only here, so the spacing of the heartbeats against the limit is exact.
      for (let step = 0; step < 30; step += 1) await vi.advanceTimersByTimeAsync(10);
      events = await collected;
    } finally {
      vi.useRealTimers();
    }
    expect(summary(events)).toEqual([
      'accepted',
      'activity:a@1',
      'reconnecting:1@1',
      'heartbeat',
      'heartbeat',
      'activity:b@2',
      'reconnecting:2@2',
      'activity:c@3',
      'run-state:succeeded@4',
    ]);
    expect(opened).toEqual([0, 1, 2]);
  });

  it('reports a lost connection when every reconnect stays silent', async () => {
    const adapter = createRunAdapter({
      submitChat: async () => durableSubmission(),
      streamRunEvents: (_runId, _afterSeq, signal) => thenSilent([], signal),
      sleep: async () => undefined,
      silenceLimitMs: 5,
    });
    const events = await collect(adapter.events({ payload, idempotencyKey: KEY, auth }));
    expect(summary(events).at(-1)).toBe(
      'provider-error:RUN_EVENTS_DISCONNECTED:Run event connection went silent',
    );
    expect(events.filter((event) => event.type === 'reconnecting')).toHaveLength(4);
  });

  it('a cancelled turn is not taken for a silent stream', async () => {
    const controller = new AbortController();
    const adapter = createRunAdapter({
      submitChat: async () => durableSubmission(),
      streamRunEvents: (_runId, _afterSeq, signal) => thenSilent([token(1, 'a')], signal),
      silenceLimitMs: 60_000,
    });
    const seen: TurnEvent[] = [];
    await expect(async () => {
      for await (const event of adapter.events({
        payload,
        idempotencyKey: KEY,
        auth,
        signal: controller.signal,
      })) {
        seen.push(event);
        if (event.type === 'activity') controller.abort();
      }
    }).rejects.toMatchObject({ name: 'AbortError' });
    expect(summary(seen)).toEqual(['accepted', 'activity:a@1']);
  });
});

describe('run adapter, transient path', () => {
  const transientEvents = [
    { type: 'session', threadId: 'incognito-1', model: 'haiku' },
    { type: 'token', delta: 'Hel' },
    { type: 'future_kind', value: 1 },
    { type: 'error', message: 'Provider went away' },
    { type: 'token', delta: 'never' },
  ];

  it.each([
    ['a turn without acceptance headers', { message: 'hi', model: 'sonnet', anonymous: false }, null],
    [
      'an incognito turn even with acceptance headers',
      { message: 'hi', model: 'sonnet', anonymous: true },
      { runId: RUN, threadId: THREAD, idempotencyKey: KEY },
    ],
  ])('reads %s from the submit response', async (_name, turnPayload, acceptance) => {
    let opened = false;
    const adapter = createRunAdapter({
      submitChat: async () => ({ acceptance, events: frames(transientEvents) }),
      streamRunEvents: () => {
        opened = true;
        return frames([]);
      },
    });
    const events = await collect(adapter.events({ payload: turnPayload, idempotencyKey: KEY, auth }));
    expect(opened).toBe(false);
    expect(summary(events)).toEqual([
      'accepted',
      'activity:Hel@undefined',
      'activity:future_kind@undefined',
      'provider-error::Provider went away',
    ]);
    expect(events[0]).toMatchObject({
      model: 'haiku',
      reference: {
        threadId: 'incognito-1',
        idempotencyKey: KEY,
        durability: 'transient',
        transport: 'legacy-sse',
      },
    });
  });

  it.each([
    {
      name: 'continuing a conversation takes its thread and model',
      turnPayload: { message: 'hi', model: 'haiku', threadId: 'thread-7', anonymous: false },
      accepted: [{ model: 'haiku', reference: { threadId: 'thread-7' } }],
    },
    {
      name: 'a new conversation is not accepted by it',
      turnPayload: { message: 'hi', model: 'haiku', anonymous: false },
      accepted: [],
    },
  ])('a session event without thread or model: $name', async ({ turnPayload, accepted }) => {
    const adapter = createRunAdapter({
      submitChat: async () => ({
        acceptance: null,
        events: frames([{ type: 'session' }, { type: 'token', delta: 'Hi' }]),
      }),
    });
    const events = await collect(adapter.events({ payload: turnPayload, idempotencyKey: KEY, auth }));
    expect(events.filter((event) => event.type === 'accepted')).toMatchObject(accepted);
    expect(events.at(-1)).toMatchObject({ type: 'activity', event: { delta: 'Hi' } });
    expect(JSON.stringify(events)).not.toContain('undefined');
  });
});
