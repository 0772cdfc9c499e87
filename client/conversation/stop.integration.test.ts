// Stopping a reply through the conversation state against a real tavrin-service: the run ends cancelled,
// what streamed stays as the finished reply and is what the service stored, once; also for a reply
// re-attached after a restart, and for a stop that races the end of the reply.
import { describe, expect, it, vi } from 'vitest';
import type { RunningService } from '../../tests/support/service.mjs';
import {
  loadClient,
  pacedServices,
  replyText,
  selectStored,
  serviceRuns,
  storedReply,
  waitUntil,
  type Client,
} from '../../tests/support/client-modules';
import type { AssistantMessage, UserMessage } from './types';

// Slower paces keep a long reply running while a test stops it, or restarts the client on a busy
// machine.
const services = pacedServices({ fast: 1, slow: 10, slower: 40 }, 'stop');
let service: RunningService;
let client: Client;
let namespace: string;

async function setUp(pace: 'fast' | 'slow' | 'slower'): Promise<void> {
  ({ service, client, namespace } = await services.signedIn(pace));
}

function open(key: string, threadId?: string) {
  return client.conversation.createConversationState(key, {
    authenticated: true,
    recoveryNamespace: namespace,
    authGeneration: client.auth.currentSnapshot()!.generation,
    runAdapter: client.runs.createRunAdapter({ sleep: (ms) => new Promise((r) => setTimeout(r, ms / 50)) }),
    ...(threadId ? { initialThreadId: threadId } : {}),
  });
}

type State = ReturnType<typeof open>;
const lastUser = (state: State) =>
  state
    .getSnapshot()
    .messages.filter((m): m is UserMessage => m.role === 'user')
    .at(-1);
const lastAssistant = (state: State) =>
  state
    .getSnapshot()
    .messages.filter((m): m is AssistantMessage => m.role === 'assistant')
    .at(-1);
const shownText = (state: State) => replyText(lastAssistant(state)?.blocks ?? []);

async function runState(runId: string): Promise<string | undefined> {
  return (await serviceRuns(service.origin, client.auth.currentBearer()!)).find((r) => r.id === runId)?.state;
}

/** The reply as the list shows it is finished, without a failure, and is exactly what the service stored. */
async function expectStoppedAndStored(state: State, threadId: string, runId: string) {
  const assistant = lastAssistant(state)!;
  expect(lastUser(state)!.delivery?.state).toBe('completed');
  expect(assistant.error).toBeUndefined();
  expect(assistant.isStreaming).toBe(false);
  const stored = await storedReply(service.origin, client.auth.currentBearer()!, threadId, runId);
  expect(replyText(assistant.blocks)).toBe(stored.text);
  expect(stored.rows.filter((row) => row.role === 'assistant')).toHaveLength(1);
  expect(client.recovery.readRecoveryRecords(namespace)).toEqual([]);
}

describe('stopping a long reply', { timeout: 90_000 }, () => {
  it('ends the run cancelled and keeps what streamed as the finished reply', async () => {
    await setUp('slow');
    const state = open('stop-live');
    const sent = state.sendMessage('tell me a long story please');
    await waitUntil(() => shownText(state).split(' ').length > 20);
    state.stopTurn();
    expect(await sent).toEqual({ completed: true, preserveDraft: false });

    const { threadId, runId } = lastUser(state)!.delivery!.reference!;
    expect(await runState(runId!)).toBe('cancelled');
    const shown = shownText(state);
    await expectStoppedAndStored(state, threadId, runId!);
    // Nothing arrives after the stop.
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(shownText(state)).toBe(shown);
    expect(state.getSnapshot().isStreaming).toBe(false);
  });

  it('stops a reply re-attached after the application restarted', async () => {
    await setUp('slower');
    const before = open('before-restart');
    void before.sendMessage('tell me a long story please');
    await waitUntil(() => shownText(before).split(' ').length > 10);
    const { threadId, runId } = lastUser(before)!.delivery!.reference!;
    before.close();

    vi.resetModules();
    client = await loadClient();
    await selectStored(client, service);
    const state = open(threadId, threadId);
    await state.connect();
    await waitUntil(() => state.getSnapshot().isStreaming && shownText(state).length > 0);
    state.stopTurn();
    await waitUntil(() => lastUser(state)?.delivery?.state === 'completed', 30_000);

    expect(await runState(runId!)).toBe('cancelled');
    await expectStoppedAndStored(state, threadId, runId!);
  });

  it('keeps what an incognito reply streamed when it is stopped', async () => {
    await setUp('slow');
    const state = open('stop-incognito');
    const sent = state.sendMessage('tell me a long story please', { anonymous: true });
    await waitUntil(() => shownText(state).split(' ').length > 10);
    state.stopTurn();
    expect(await sent).toEqual({ completed: true, preserveDraft: false });
    const shown = shownText(state);
    expect(shown.length).toBeGreaterThan(0);
    expect(lastAssistant(state)!.error).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(shownText(state)).toBe(shown);
  });
});

describe('a stop racing the end of the reply', { timeout: 90_000 }, () => {
  it('ends the turn once, however the two meet', async () => {
    await setUp('fast');
    for (const delayMs of [0, 5, 15, 30, 60, 120]) {
      const state = open(`race-${delayMs}`);
      const sent = state.sendMessage('a short reply please');
      await new Promise((resolve) => setTimeout(resolve, delayMs));
      state.stopTurn();
      expect(await sent, `stopped after ${delayMs} ms`).toEqual({ completed: true, preserveDraft: false });
      const { threadId, runId } = lastUser(state)!.delivery!.reference!;
      expect(['succeeded', 'cancelled']).toContain(await runState(runId!));
      await expectStoppedAndStored(state, threadId, runId!);
      state.close();
    }
  });
});
