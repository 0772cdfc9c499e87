// The run adapter against a real tavrin-service with its fault controls.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startService, type RunningService } from '../../tests/support/service.mjs';
import { startSignedInClient, storedReply, type Client } from '../../tests/support/client-modules';
import type { ChatPayload, TurnEvent } from './types';

let service: RunningService;
let client: Client;

beforeAll(async () => {
  service = await startService({ testControls: true, paceMs: 1 });
});

afterAll(async () => {
  await service?.stop();
});

beforeEach(async () => {
  ({ client } = await startSignedInClient(service, 'runs'));
});

// Reconnect back-off is covered by unit tests; here it only has to be short.
const quickAdapter = () =>
  client.runs.createRunAdapter({ sleep: (ms) => new Promise((r) => setTimeout(r, ms / 50)) });

function turnInput(message: string, key: string = crypto.randomUUID()) {
  const snapshot = client.auth.currentSnapshot()!;
  const payload: ChatPayload = { message, model: 'sonnet', anonymous: false };
  return { payload, idempotencyKey: key, auth: client.auth.authStampOf(snapshot) };
}

async function collect<T = TurnEvent>(events: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const event of events) out.push(event);
  return out;
}

function deltas(events: TurnEvent[]): string {
  return events
    .map((e) =>
      e.type === 'activity' && e.event.type === 'token' ? String((e.event as { delta: string }).delta) : '',
    )
    .join('');
}

const acceptedRef = (events: TurnEvent[]) => {
  const accepted = events.find((e) => e.type === 'accepted');
  if (accepted?.type !== 'accepted') throw new Error('turn was not accepted');
  return accepted.reference;
};

describe('run adapter against the service', () => {
  it('streams a durable turn end to end and stops at the terminal state', async () => {
    const events = await collect(quickAdapter().events(turnInput('please look up my notes')));
    const ref = acceptedRef(events);
    expect(ref).toMatchObject({ durability: 'durable', transport: 'durable-run-events', cursor: 0 });
    expect(events.at(-1)).toMatchObject({
      type: 'run-state',
      state: 'succeeded',
      reasonCode: 'execution_completed',
    });
    expect(events.map((e) => e.type)).not.toContain('reconnecting');
    const cursors = events
      .filter((e) => e.type !== 'accepted')
      .map((e) => ('reference' in e ? e.reference?.cursor : -1));
    expect(cursors).toEqual([...cursors].sort((a, b) => (a ?? 0) - (b ?? 0)));
    const stored = await storedReply(service.origin, client.auth.currentBearer()!, ref.threadId, ref.runId);
    expect(deltas(events)).toBe(stored.text.replace(/\[tool [^\]]+\]/g, ''));
  });

  it('gives up with RUN_EVENTS_RECONNECT_EXHAUSTED after five clean ends without a terminal state', async () => {
    await service.control('drop-stream', { afterFrames: 2, mode: 'end', count: 5 });
    const events = await collect(quickAdapter().events(turnInput('a long answer please')));
    expect(
      events.filter((e) => e.type === 'reconnecting').map((e) => (e as { attempt: number }).attempt),
    ).toEqual([1, 2, 3, 4]);
    expect(events.at(-1)).toMatchObject({
      type: 'provider-error',
      code: 'RUN_EVENTS_RECONNECT_EXHAUSTED',
      message: 'Run event connection ended before a terminal state.',
      reference: { cursor: 10 },
    });
  });

  it('resumes after a retryable stream error and reports a non-retryable one', async () => {
    await service.control('stream-error', {
      code: 'upstream_reset',
      message: 'Upstream reset',
      retryable: true,
      afterFrames: 4,
    });
    const resumed = await collect(quickAdapter().events(turnInput('hello there')));
    expect(resumed.filter((e) => e.type === 'reconnecting')).toHaveLength(1);
    expect(resumed.at(-1)).toMatchObject({ type: 'run-state', state: 'succeeded' });
    const ref = acceptedRef(resumed);
    const stored = await storedReply(service.origin, client.auth.currentBearer()!, ref.threadId, ref.runId);
    expect(deltas(resumed)).toBe(stored.text);

    await service.control('stream-error', {
      code: 'upstream_reset',
      message: 'Upstream failed for good',
      retryable: false,
      afterFrames: 3,
      requestId: 'req-upstream',
    });
    const reported = await collect(quickAdapter().events(turnInput('hello again')));
    expect(reported.filter((e) => e.type === 'reconnecting')).toHaveLength(0);
    expect(reported.at(-1)).toMatchObject({
      type: 'provider-error',
      message: 'Upstream failed for good',
      code: 'upstream_reset',
      requestId: 'req-upstream',
      reference: { cursor: 3 },
    });
  });

  it('re-attaches to an accepted run from a stored cursor and delivers only what follows', async () => {
    const first = await collect(quickAdapter().events(turnInput('hello there friend')));
    const ref = acceptedRef(first);
    const all = deltas(first);
    const resumeAt = 5;
    const tail = await collect(
      quickAdapter().events({
        ...turnInput('hello there friend', ref.idempotencyKey),
        reference: { ...ref, cursor: resumeAt },
      }),
    );
    const head = first.filter((e) => 'reference' in e && (e.reference?.cursor ?? 0) <= resumeAt);
    expect(deltas(head) + deltas(tail)).toBe(all);
    expect(tail[0]).toMatchObject({ type: 'accepted', reference: { cursor: resumeAt } });
  });

  it('takes a stream held open without a word for a lost one and reconnects from the cursor', async () => {
    // Held far longer than the test may wait: only the liveness limit can end this connection.
    await service.control('hold-stream', { afterFrames: 5, ms: 120_000, count: 1 });
    const adapter = client.runs.createRunAdapter({
      sleep: (ms) => new Promise((r) => setTimeout(r, ms / 50)),
      silenceLimitMs: 500,
    });
    const events = await collect(adapter.events(turnInput('please look up my notes')));
    const reconnect = events.find((e) => e.type === 'reconnecting');
    expect(reconnect).toMatchObject({ attempt: 1, reference: { cursor: 5 } });
    expect(events.at(-1)).toMatchObject({ type: 'run-state', state: 'succeeded' });
    const ref = acceptedRef(events);
    const stored = await storedReply(service.origin, client.auth.currentBearer()!, ref.threadId, ref.runId);
    expect(deltas(events)).toBe(stored.text.replace(/\[tool [^\]]*\]/g, ''));
  });

  it('fails a stream whose session was signed out, without retrying', async () => {
    const events = quickAdapter().events(turnInput('a long answer please'));
    const seen: TurnEvent[] = [];
    await expect(async () => {
      for await (const event of events) {
        seen.push(event);
        if (seen.filter((e) => e.type === 'activity').length === 3) client.auth.deactivateSession();
      }
    }).rejects.toMatchObject({ code: 'AUTH_GENERATION_SAFETY_CONFLICT' });
    expect(seen.filter((e) => e.type === 'activity')).toHaveLength(3);
    expect(seen.map((e) => e.type)).not.toContain('reconnecting');
  });

  it('clamps the run list limit and answers the service runs', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    await collect(quickAdapter().events(turnInput('hello there')));
    for (const [limit, asked] of [
      [0, '1'],
      [1000, '500'],
      [12.9, '12'],
    ] as const) {
      spy.mockClear();
      const runs = await client.runs.listRuns(limit);
      expect(new URL(String(spy.mock.calls[0]![0])).searchParams.get('limit')).toBe(asked);
      expect(runs[0]).toMatchObject({ state: 'succeeded', idempotencyKey: expect.any(String) });
    }
    spy.mockRestore();
  });

  it('sends the key in header and body and reads the acceptance headers', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    const submission = await client.runs.submitChat(
      { message: 'hello', model: 'sonnet', anonymous: false },
      'key-123',
    );
    const [, init] = spy.mock.calls[0]!;
    expect(new Headers(init!.headers).get('Idempotency-Key')).toBe('key-123');
    expect(JSON.parse(String(init!.body))).toEqual({
      message: 'hello',
      model: 'sonnet',
      anonymous: false,
      idempotencyKey: 'key-123',
    });
    expect(submission.acceptance).toMatchObject({
      runId: expect.any(String),
      threadId: expect.any(String),
      idempotencyKey: 'key-123',
    });
    for await (const _ of submission.events) {
      // drain
    }
    spy.mockRestore();
  });

  it('fails at once without a session', async () => {
    client.auth.deactivateSession();
    await expect(client.runs.listRuns()).rejects.toThrow('Not authenticated');
    await expect(collect(client.runs.sendChatMessage('hi'))).rejects.toThrow('Not authenticated');
  });
});
