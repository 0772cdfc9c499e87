// Whole chat turns through the conversation state against a real tavrin-service: dropped streams,
// an application restart in the middle of a reply, and a submit whose answer was lost.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunningService } from '../../tests/support/service.mjs';
import {
  loadClient,
  pacedServices,
  replyText,
  seededRandom,
  selectStored,
  serviceRuns,
  storedReply,
  waitUntil,
  type Client,
} from '../../tests/support/client-modules';
import type { RunAdapter, RunAdapterInput } from '../runs/types';
import type { AssistantMessage, UserMessage } from './types';

// A slow pace keeps a long reply running while a test restarts the client in its middle.
const services = pacedServices({ fast: 1, slow: 10 }, 'chat');
let service: RunningService;
let client: Client;
let namespace: string;

async function setUp(pace: 'fast' | 'slow'): Promise<void> {
  ({ service, client, namespace } = await services.signedIn(pace));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

/** The default adapter with a short reconnect wait (the back-off itself is covered by unit tests). */
function recordingAdapter(
  c: Client,
  random: () => number = Math.random,
  silenceLimitMs?: number,
): RunAdapter & { inputs: RunAdapterInput[] } {
  const inner = c.runs.createRunAdapter({
    random,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms / 50)),
    ...(silenceLimitMs !== undefined ? { silenceLimitMs } : {}),
  });
  const inputs: RunAdapterInput[] = [];
  return {
    inputs,
    events(input) {
      inputs.push(input);
      return inner.events(input);
    },
  };
}

function newConversation(c: Client, key: string, adapter: RunAdapter, initialThreadId?: string) {
  const snapshot = c.auth.currentSnapshot()!;
  return c.conversation.createConversationState(key, {
    authenticated: true,
    recoveryNamespace: namespace,
    authGeneration: snapshot.generation,
    runAdapter: adapter,
    ...(initialThreadId ? { initialThreadId } : {}),
  });
}

type State = ReturnType<typeof newConversation>;
const lastUser = (state: State) =>
  state
    .getSnapshot()
    .messages.filter((m): m is UserMessage => m.role === 'user')
    .at(-1)!;
const lastAssistant = (state: State) =>
  state
    .getSnapshot()
    .messages.filter((m): m is AssistantMessage => m.role === 'assistant')
    .at(-1)!;

async function expectStoredReply(state: State, threadId: string, runId: string) {
  const stored = await storedReply(service.origin, client.auth.currentBearer()!, threadId, runId);
  const assistant = lastAssistant(state);
  expect(replyText(assistant.blocks)).toBe(stored.text);
  expect(assistant.blocks.map((b) => b.id)).toEqual(stored.ids);
}

/** How many sequenced frames a fresh run of this message sends up to and including its done. */
async function framesThroughDone(message: string): Promise<number> {
  const state = newConversation(client, `probe-${message}`, recordingAdapter(client));
  expect(await state.sendMessage(message)).toMatchObject({ completed: true });
  const runId = lastUser(state).delivery!.reference!.runId!;
  const response = await fetch(`${service.origin}/runs/${runId}/events?after_seq=0`, {
    headers: { Authorization: `Bearer ${client.auth.currentBearer()!}` },
  });
  const types = (await response.text())
    .split('\n')
    .filter((line) => line.startsWith('data:'))
    .map((line) => JSON.parse(line.slice(5)) as { type: string; seq?: number })
    .filter((frame) => frame.seq !== undefined)
    .map((frame) => frame.type);
  const index = types.indexOf('chat.done');
  expect(index).toBeGreaterThan(0);
  return index + 1;
}

describe('a chat turn against the service', () => {
  beforeEach(() => setUp('fast'));

  it('streams a turn end to end into the rows', async () => {
    const onTurnComplete = vi.fn();
    const adapter = recordingAdapter(client);
    const state = client.conversation.createConversationState('e2e', {
      authenticated: true,
      recoveryNamespace: namespace,
      authGeneration: client.auth.currentSnapshot()!.generation,
      runAdapter: adapter,
      onTurnComplete,
    });
    await state.connect();
    const result = await state.sendMessage('Please look up my notes and show markdown with a quota check');
    expect(result).toEqual({ completed: true, preserveDraft: false });
    const user = lastUser(state);
    expect(user.delivery?.state).toBe('completed');
    const reference = user.delivery!.reference!;
    expect(onTurnComplete).toHaveBeenCalledWith(reference.threadId);
    await expectStoredReply(state, reference.threadId, reference.runId!);
    expect(lastAssistant(state)).toMatchObject({
      isStreaming: false,
      quotaNotice: { level: 'warning', message: 'You have used 90% of this month’s allowance.' },
      generatingPhase: { kind: 'generating' },
    });
    expect(state.getSnapshot()).toMatchObject({ isStreaming: false, selectedModelId: 'sonnet' });
    expect(client.recovery.readRecoveryRecords(namespace)).toEqual([]);
  });

  it('keeps every token exactly once across randomly dropped and stalled streams (seeded schedules)', async () => {
    const seed = 20261215;
    const random = seededRandom(seed);
    const messages = [
      'hello there',
      'look up my notes',
      'markdown in python',
      'search and build',
      'approval then quota',
    ];
    const doneAfter = new Map<string, number>();
    for (const message of messages) doneAfter.set(message, await framesThroughDone(message));
    // A stalled stream is held silent far longer than this, so only the liveness limit can end it.
    const silenceLimitMs = 1000;
    const schedules = 100;
    let reconnected = 0;
    for (let schedule = 0; schedule < schedules; schedule += 1) {
      await service.control('reset');
      const message = messages[Math.floor(random() * messages.length)]!;
      const drops = 1 + Math.floor(random() * 3);
      const plan: string[] = [];
      for (let drop = 0; drop < drops; drop += 1) {
        const kind = random();
        const mode = random() < 0.5 ? 'abort' : 'end';
        if (drop === 0 && kind < 0.2) {
          // Lost right after the reply's done, before its final run state.
          const afterFrames = doneAfter.get(message)!;
          plan.push(`${mode}@done`);
          await service.control('drop-stream', { afterFrames, mode, count: 1 });
        } else if (kind < 0.3) {
          const afterFrames = Math.floor(random() * 40);
          plan.push(`stall@${afterFrames}`);
          await service.control('hold-stream', { afterFrames, ms: 60_000, count: 1 });
        } else {
          const afterFrames = Math.floor(random() * 40);
          plan.push(`${mode}@${afterFrames}`);
          await service.control('drop-stream', { afterFrames, mode, count: 1 });
        }
      }
      const state = newConversation(
        client,
        `schedule-${schedule}`,
        recordingAdapter(client, random, silenceLimitMs),
      );
      let sawReconnect = false;
      state.subscribe(() => {
        if (lastUser(state)?.delivery?.state === 'reconnecting') sawReconnect = true;
      });
      const result = await state.sendMessage(message);
      if (sawReconnect) reconnected += 1;
      const context = `seed ${seed}, schedule ${schedule}: "${message}" dropped ${plan.join(', ')}`;
      expect(result, context).toEqual({ completed: true, preserveDraft: false });
      const reference = lastUser(state).delivery!.reference!;
      const stored = await storedReply(
        service.origin,
        client.auth.currentBearer()!,
        reference.threadId,
        reference.runId,
      );
      expect(replyText(lastAssistant(state).blocks), context).toBe(stored.text);
      expect(
        lastAssistant(state).blocks.map((b) => b.id),
        context,
      ).toEqual(stored.ids);
    }
    // Most schedules must really have lost their stream at least once.
    expect(reconnected).toBeGreaterThan(schedules / 2);
  }, 300_000);

  it('creates no second run when a submit whose answer was lost is retried', async () => {
    const realFetch = globalThis.fetch;
    let lost = 0;
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const response = await realFetch(input, init);
      if (lost === 0 && init?.method === 'POST' && new URL(String(input)).pathname === '/chat') {
        lost += 1;
        await response.body?.cancel();
        throw new TypeError('fetch failed');
      }
      return response;
    });
    const adapter = recordingAdapter(client);
    const state = newConversation(client, 'lost-answer', adapter);
    expect(await state.sendMessage('hello there')).toEqual({ completed: false, preserveDraft: false });
    const failed = lastUser(state);
    expect(failed.delivery).toMatchObject({ state: 'retryable', error: { kind: 'disconnected' } });

    expect(await state.retryTurn(failed.id)).toEqual({ completed: true, preserveDraft: false });
    expect(adapter.inputs.map((i) => i.idempotencyKey)).toEqual([
      adapter.inputs[0]!.idempotencyKey,
      adapter.inputs[0]!.idempotencyKey,
    ]);
    const reference = lastUser(state).delivery!.reference!;
    const runs = (await serviceRuns(service.origin, client.auth.currentBearer()!)).filter(
      (r) => r.threadId === reference.threadId,
    );
    expect(runs).toHaveLength(1);
    const stored = await storedReply(service.origin, client.auth.currentBearer()!, reference.threadId);
    expect(stored.rows.map((m) => m.role)).toEqual(['user', 'assistant']);
    await expectStoredReply(state, reference.threadId, reference.runId!);
  });

  it('completes a reply whose stream is lost right after its done, however the reconnects go', async () => {
    const message = 'hello there';
    const doneAfter = await framesThroughDone(message);
    for (const mode of ['abort', 'end']) {
      await service.control('reset');
      await service.control('drop-stream', { afterFrames: doneAfter, mode, count: 1 });
      // Every reconnect that might follow ends at once, so none of them could bring the final state.
      await service.control('drop-stream', { afterFrames: 0, mode: 'end', count: 4 });
      const onTurnComplete = vi.fn();
      const state = client.conversation.createConversationState(`after-done-${mode}`, {
        authenticated: true,
        recoveryNamespace: namespace,
        authGeneration: client.auth.currentSnapshot()!.generation,
        runAdapter: recordingAdapter(client),
        onTurnComplete,
      });
      expect(await state.sendMessage(message), mode).toEqual({ completed: true, preserveDraft: false });
      expect(lastUser(state).delivery?.state, mode).toBe('completed');
      expect(lastAssistant(state).error, mode).toBeUndefined();
      expect(onTurnComplete, mode).toHaveBeenCalledTimes(1);
      const reference = lastUser(state).delivery!.reference!;
      await expectStoredReply(state, reference.threadId, reference.runId!);
    }
  });

  it('keeps a failed reply in its place when a later one succeeds and the conversation is reopened', async () => {
    const adapter = recordingAdapter(client);
    const state = newConversation(client, 'failed-then-fine', adapter);
    await state.connect();
    expect(await state.sendMessage('please fail now')).toMatchObject({ completed: false });
    expect(await state.sendMessage('hello there')).toMatchObject({ completed: true });
    const threadId = lastUser(state).delivery!.reference!.threadId;
    const shown = state.getSnapshot().messages.map((m) => `${m.role}:${m.role === 'user' ? m.content : ''}`);
    state.close();

    const reopenedAdapter = recordingAdapter(client);
    const reopened = newConversation(client, threadId, reopenedAdapter, threadId);
    await reopened.connect();
    const order = reopened
      .getSnapshot()
      .messages.map((m) => `${m.role}:${m.role === 'user' ? m.content : ''}`);
    expect(order).toEqual(shown);
    expect(reopened.getSnapshot().messages.at(-1)).toMatchObject({ role: 'assistant', isStreaming: false });
    // Nothing is resumed by itself, neither the failed run nor the finished one.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(reopenedAdapter.inputs).toHaveLength(0);
    expect(reopened.getSnapshot().isStreaming).toBe(false);
  });

  it('reports a reply the service could not finish', async () => {
    const state = newConversation(client, 'fails', recordingAdapter(client));
    await state.sendMessage('please fail now');
    expect(lastUser(state).delivery).toMatchObject({ state: 'retryable' });
    expect(lastAssistant(state).error?.diagnostics.rawCode).toBe('PROVIDER_STREAM_ERROR');
  });
});

// A long reply at a slow pace runs for many seconds, and longer on a busy machine.
describe('an application restart in the middle of a reply', { timeout: 90_000 }, () => {
  beforeEach(() => setUp('slow'));

  /** Starts a long reply and lets the "old" application die once part of it has been shown. */
  async function startAndAbandon(): Promise<{
    shown: string;
    threadId: string;
    runId: string;
    cursor: number;
  }> {
    const state = newConversation(client, 'before-restart', recordingAdapter(client));
    void state.sendMessage('tell me a long story please');
    await waitUntil(() => replyText(lastAssistant(state)?.blocks ?? []).split(' ').length > 40);
    state.close();
    const shown = replyText(lastAssistant(state).blocks);
    const record = client.recovery.latestDurableRecovery(namespace)!;
    expect(record.cursor).toBeGreaterThan(0);
    return { shown, threadId: record.threadId, runId: record.runId, cursor: record.cursor };
  }

  async function restartClient(): Promise<Client> {
    vi.resetModules();
    const fresh = await loadClient();
    await selectStored(fresh, service);
    return fresh;
  }

  it('lets a new client re-attach from the stored cursor and finish the reply with nothing repeated', async () => {
    const before = await startAndAbandon();
    client = await restartClient();
    const remembered = client.recovery.latestDurableRecovery(namespace)!;
    const reconciled = client.recovery.reconcileRecoveryRecords(namespace, await client.runs.listRuns(100));
    expect(reconciled.find((r) => r.runId === before.runId)?.cursor).toBe(before.cursor);
    expect(remembered).toMatchObject({ runId: before.runId, cursor: before.cursor });

    let tail = '';
    for await (const event of client.runs.events({
      payload: {
        message: 'tell me a long story please',
        model: remembered.model,
        threadId: remembered.threadId,
        anonymous: false,
      },
      idempotencyKey: remembered.idempotencyKey,
      reference: {
        runId: remembered.runId,
        threadId: remembered.threadId,
        cursor: remembered.cursor,
        idempotencyKey: remembered.idempotencyKey,
        durability: 'durable',
        transport: 'durable-run-events',
      },
      auth: client.auth.authStampOf(client.auth.currentSnapshot()!),
    })) {
      if (event.type === 'activity' && event.event.type === 'token')
        tail += String((event.event as { delta: string }).delta);
    }
    const stored = await storedReply(
      service.origin,
      client.auth.currentBearer()!,
      before.threadId,
      before.runId,
    );
    expect(before.shown + tail).toBe(stored.text);
  });

  it('re-attaches to a run that finished while the view was closed, counting its usage and completion once', async () => {
    const onTurnComplete = vi.fn();
    const open = (key: string, threadId?: string) =>
      client.conversation.createConversationState(key, {
        authenticated: true,
        recoveryNamespace: namespace,
        authGeneration: client.auth.currentSnapshot()!.generation,
        runAdapter: recordingAdapter(client),
        onTurnComplete,
        ...(threadId ? { initialThreadId: threadId } : {}),
      });
    const first = open('left-behind');
    void first.sendMessage('tell me a long story please');
    await waitUntil(() => replyText(lastAssistant(first)?.blocks ?? []).length > 0);
    const { threadId, runId } = lastUser(first).delivery!.reference!;
    first.close();
    await vi.waitFor(
      async () => {
        const run = (await serviceRuns(service.origin, client.auth.currentBearer()!)).find(
          (r) => r.id === runId,
        );
        expect(run?.state).toBe('succeeded');
      },
      { timeout: 60_000, interval: 100 },
    );

    const reopened = open(threadId, threadId);
    await reopened.connect();
    await waitUntil(() => lastUser(reopened)?.delivery?.state === 'completed', 60_000);
    // The module instance the client under test uses (the registry was reset before it was loaded).
    const { fetchSessionUsage } = await import('../endpoints/usage');
    const usage = await fetchSessionUsage(threadId);
    expect(reopened.getSnapshot().sessionUsage?.costUsd).toBe(usage.costUsd);
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(reopened.getSnapshot().sessionUsage).toEqual(usage);
    expect(onTurnComplete).toHaveBeenCalledTimes(1);
    await expectStoredReply(reopened, threadId, runId!);
  });

  it('restores the conversation after the restart and shows the whole reply exactly once', async () => {
    const before = await startAndAbandon();
    client = await restartClient();
    const adapter = recordingAdapter(client);
    const state = newConversation(client, before.threadId, adapter, before.threadId);
    await state.connect();
    await waitUntil(() => lastUser(state)?.delivery?.state === 'completed', 60_000);

    // The stored cursor counted events shown by the old screen; the new one starts empty, so it replays from 0.
    expect(adapter.inputs[0]!.reference).toMatchObject({ runId: before.runId, cursor: 0 });
    expect(state.getSnapshot().messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    await expectStoredReply(state, before.threadId, before.runId);
    expect(client.recovery.readRecoveryRecords(namespace)).toEqual([]);
  });
});
