import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuthSnapshot, AuthStamp } from '../session/auth';
import { ApiClientError } from '../errors';
import {
  clearAllRecoveryState,
  pendingForConversation,
  readRecoveryRecords,
  savePendingTurn,
} from '../recovery/store';
import { recoveryKey } from '../recovery/records';
import { installPageStorage, type FakeStorage } from '../../tests/support/storage';
import type { RunAdapter, RunAdapterInput, RunReference, TurnEvent } from '../runs/types';
import { createConversationState, type ConversationOptions, type ConversationServices } from './state';
import { deriveTitle } from './title';
import type { AssistantMessage, ChatMessage, PendingTurn, UserMessage } from './types';

const NS = 'f'.repeat(32);
const usage = { input: 10, output: 1234, cacheRead: 2, cacheWrite: null, costUsd: 0.5 };

type WithoutAuth<T> = T extends unknown ? Omit<T, 'auth'> : never;
type Scripted = WithoutAuth<TurnEvent> | ((input: RunAdapterInput) => Promise<void>) | Error;

/** Each call of `events` plays the next script; the adapter stamps every event with the turn's own stamp. */
function scriptedAdapter(...scripts: Scripted[][]): RunAdapter & { inputs: RunAdapterInput[] } {
  const inputs: RunAdapterInput[] = [];
  return {
    inputs,
    async *events(input) {
      inputs.push(input);
      for (const step of scripts.shift() ?? []) {
        if (step instanceof Error) throw step;
        if (typeof step === 'function') await step(input);
        else yield { ...step, auth: input.auth } as TurnEvent;
      }
    },
  };
}

const durable = (cursor: number, runId = 'run-1', threadId = 'thread-1'): RunReference => ({
  runId,
  threadId,
  cursor,
  idempotencyKey: 'k',
  durability: 'durable',
  transport: 'durable-run-events',
});
const accepted = (ref = durable(0)) => ({ type: 'accepted' as const, reference: ref, model: 'sonnet' });
const tokenEvent = (delta: string, cursor: number) => ({
  type: 'activity' as const,
  event: { type: 'token', delta },
  reference: durable(cursor),
});
const runState = (state: string, cursor: number, reasonCode = 'execution_started') =>
  ({ type: 'run-state', state, reasonCode, reference: durable(cursor) }) as WithoutAuth<TurnEvent>;
const done = (cursor: number) => ({
  type: 'activity' as const,
  event: { type: 'done', threadId: 'thread-1', model: 'sonnet', usage, turn: { user: 1, assistant: 2 } },
  reference: durable(cursor),
});

let storage: FakeStorage;
let activeStamp: AuthStamp;
let services: Partial<ConversationServices>;

function snapshot(): AuthSnapshot {
  return {
    ...activeStamp,
    source: 'workos',
    principalId: 'user-1',
    apiOrigin: 'http://svc.test',
    recoveryIdentity: '{}',
    bearerToken: 'token',
    signal: new AbortController().signal,
  };
}

beforeEach(() => {
  storage = installPageStorage();
  clearAllRecoveryState();
  activeStamp = { generation: 1, sessionIdentity: 'credential:one' };
  services = {
    currentSnapshot: () => snapshot(),
    assertAuthStamp: (stamp) => {
      if (
        stamp.generation !== activeStamp.generation ||
        stamp.sessionIdentity !== activeStamp.sessionIdentity
      ) {
        throw new ApiClientError('Result belongs to an inactive authentication session', {
          code: 'AUTH_GENERATION_SAFETY_CONFLICT',
        });
      }
    },
    checkHealth: async () => true,
    listModels: async () => ({ models: [], defaultModelId: 'opus' }),
    getSessionHistory: async () => ({ title: '', messages: [] }),
    fetchSessionUsage: async (threadId) => ({
      threadId,
      costUsd: 9,
      calls: 9,
      inputTokens: 9,
      outputTokens: 9,
      cacheReadTokens: 9,
      cacheWriteTokens: 9,
    }),
    deleteSession: async () => true,
  };
});

afterEach(() => {
  vi.useRealTimers();
});

function conversation(adapter: RunAdapter, over: Partial<ConversationOptions> = {}) {
  return createConversationState('conv-1', {
    authenticated: true,
    recoveryNamespace: NS,
    authGeneration: 1,
    runAdapter: adapter,
    services,
    ...over,
  });
}

const rows = (state: { getSnapshot(): { messages: ChatMessage[] } }) => {
  const messages = state.getSnapshot().messages;
  return {
    user: messages.filter((m): m is UserMessage => m.role === 'user').at(-1)!,
    assistant: messages.filter((m): m is AssistantMessage => m.role === 'assistant').at(-1)!,
    text: messages
      .filter((m): m is AssistantMessage => m.role === 'assistant')
      .at(-1)!
      .blocks.map((b) => (b.kind === 'text' ? b.content : `[${b.id}]`))
      .join(''),
  };
};

describe('sending', () => {
  it('does nothing for blank text and keeps the draft while busy', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const state = conversation(
      scriptedAdapter([accepted(), () => gate, tokenEvent('x', 1), runState('succeeded', 2)]),
    );
    expect(await state.sendMessage('   ')).toEqual({ completed: false, preserveDraft: false });
    const first = state.sendMessage('hello');
    expect(await state.sendMessage('again')).toEqual({ completed: false, preserveDraft: true });
    release();
    expect(await first).toEqual({ completed: true, preserveDraft: false });
  });

  it('streams a reply into numbered text and tool blocks and completes once', async () => {
    const onTurnComplete = vi.fn();
    const onTurnAccepted = vi.fn();
    const onRunState = vi.fn();
    const adapter = scriptedAdapter([
      accepted(),
      runState('running', 1),
      tokenEvent('Hel', 2),
      tokenEvent('lo', 3),
      {
        type: 'activity',
        event: { type: 'step_usage', step: 1, usage, cumulative: usage },
        reference: durable(4),
      },
      {
        type: 'activity',
        event: { type: 'tool_use_start', callId: 'call-1', name: 'memory_search', input: { q: 'x' } },
        reference: durable(5),
      },
      {
        type: 'activity',
        event: { type: 'tool_use_end', callId: 'call-1', resultPreview: '[]', resultBytes: 2, durationMs: 7 },
        reference: durable(6),
      },
      tokenEvent(' again', 7),
      done(8),
      runState('succeeded', 9, 'execution_completed'),
    ]);
    const state = conversation(adapter, { onTurnComplete, onTurnAccepted, onRunState });
    expect(await state.sendMessage('  Can you help me fix the build?  ')).toEqual({
      completed: true,
      preserveDraft: false,
    });

    const { user, assistant, text } = rows(state);
    expect(user).toMatchObject({
      content: 'Can you help me fix the build?',
      delivery: { state: 'completed' },
    });
    expect(text).toBe('Hello[call-1] again');
    expect(assistant.blocks.map((b) => b.id)).toEqual(['text-1', 'call-1', 'text-2']);
    expect(assistant.blocks[1]).toMatchObject({
      phase: {
        label: 'memory_search({"q":"x"})',
        active: false,
        data: {
          tool: {
            name: 'memory_search',
            input: { q: 'x' },
            resultPreview: '[]',
            resultBytes: 2,
            durationMs: 7,
          },
          tokenUsage: { inputTokens: 10, outputTokens: 1234 },
        },
      },
    });
    expect(assistant).toMatchObject({
      isStreaming: false,
      generatingPhase: { label: `Generated ${(1234).toLocaleString()} tokens` },
    });
    expect(state.getSnapshot()).toMatchObject({ isStreaming: false, sessionTitle: 'Fix build' });
    expect(state.getSnapshot().sessionUsage).toMatchObject({
      threadId: 'thread-1',
      costUsd: 0.5,
      calls: 1,
      outputTokens: 1234,
    });
    expect(onTurnComplete).toHaveBeenCalledTimes(1);
    expect(onTurnAccepted).toHaveBeenCalledWith('thread-1');
    expect(onRunState.mock.calls.map((c) => c[1])).toEqual(['queued', 'running', 'succeeded']);
    expect(pendingForConversation(NS, 'conv-1')).toBeUndefined();
    expect(storage.getItem(recoveryKey(NS))).toBeNull();
  });

  it('persists the cursor of a durable turn as events apply', async () => {
    const cursors: number[] = [];
    const adapter = scriptedAdapter([
      accepted(),
      tokenEvent('a', 1),
      async () => void cursors.push(readRecoveryRecords(NS)[0]!.cursor),
      tokenEvent('b', 2),
      async () => void cursors.push(readRecoveryRecords(NS)[0]!.cursor),
    ]);
    const state = conversation(adapter);
    await state.sendMessage('hello');
    expect(cursors).toEqual([1, 2]);
  });

  it('shows needs-attention while the run waits for approval and streaming once it runs again', async () => {
    const seen: string[] = [];
    const adapter = scriptedAdapter([
      accepted(),
      runState('running', 1),
      runState('waiting_for_approval', 2, 'waiting_for_approval'),
      async () => void seen.push(rows(state).user.delivery!.state),
      runState('running', 3, 'authorization_confirmed'),
      async () => void seen.push(rows(state).user.delivery!.state),
      runState('succeeded', 4, 'execution_completed'),
    ]);
    const state = conversation(adapter);
    await state.sendMessage('approval please');
    expect(seen).toEqual(['needs-attention', 'streaming']);
  });

  it('shows reconnecting after a drop and, after the next heartbeat, the state of the last run state', async () => {
    const seen: string[] = [];
    const adapter = scriptedAdapter([
      accepted(),
      runState('running', 1),
      { type: 'reconnecting', reference: durable(1), attempt: 1 },
      async () => void seen.push(rows(state).user.delivery!.state),
      { type: 'heartbeat', reference: durable(1) },
      async () => void seen.push(rows(state).user.delivery!.state),
      runState('succeeded', 2, 'execution_completed'),
    ]);
    const state = conversation(adapter);
    await state.sendMessage('hello');
    expect(seen).toEqual(['reconnecting', 'streaming']);
  });

  it('marks the user row "waiting" 800 ms after acceptance while nothing streams', async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const state = conversation(
      scriptedAdapter([accepted(), () => gate, tokenEvent('x', 1), runState('succeeded', 2)]),
    );
    const sending = state.sendMessage('hello');
    await vi.advanceTimersByTimeAsync(799);
    expect(rows(state).user.delivery!.state).toBe('server-accepted');
    await vi.advanceTimersByTimeAsync(1);
    expect(rows(state).user.delivery!.state).toBe('waiting');
    release();
    await vi.advanceTimersByTimeAsync(600);
    expect(await sending).toEqual({ completed: true, preserveDraft: false });
  });
});

describe('connecting and usage', () => {
  it('reports an unreachable service when signed out and the health probe fails', async () => {
    services.checkHealth = async () => false;
    const state = conversation(scriptedAdapter(), { authenticated: false });
    await state.connect();
    expect(state.getSnapshot()).toMatchObject({
      connectionStatus: 'error',
      connectionError: { kind: 'unavailable', diagnostics: { rawCode: 'API_UNREACHABLE' } },
    });
  });

  it('takes the default model once the list answers and marks the conversation connected', async () => {
    const state = conversation(scriptedAdapter());
    await state.connect();
    expect(state.getSnapshot()).toMatchObject({
      connectionStatus: 'connected',
      selectedModelId: 'opus',
      historyStatus: 'idle',
    });
  });

  it("replaces the locally added usage with the service's figure 500 ms after the reply", async () => {
    vi.useFakeTimers();
    const state = conversation(
      scriptedAdapter([accepted(), tokenEvent('a', 1), done(2), runState('succeeded', 3)]),
    );
    const sending = state.sendMessage('hello');
    await vi.advanceTimersByTimeAsync(0);
    expect(await sending).toEqual({ completed: true, preserveDraft: false });
    expect(state.getSnapshot().sessionUsage).toMatchObject({ costUsd: 0.5, calls: 0, outputTokens: 1234 });
    await vi.advanceTimersByTimeAsync(500);
    expect(state.getSnapshot().sessionUsage).toMatchObject({ threadId: 'thread-1', costUsd: 9, calls: 9 });
  });
});

describe('ending and retrying', () => {
  it('shows a cancelled run, forgets it, and retries it as a new turn in the same rows', async () => {
    const adapter = scriptedAdapter(
      [accepted(), tokenEvent('partial', 1), runState('cancelled', 2, 'user_cancelled')],
      [accepted(durable(0, 'run-2')), tokenEvent('whole reply', 1), runState('succeeded', 2)],
    );
    const state = conversation(adapter);
    expect(await state.sendMessage('hello')).toEqual({ completed: false, preserveDraft: false });
    const failed = rows(state);
    expect(failed.assistant.error).toMatchObject({
      kind: 'failed',
      whatHappened: 'This response was cancelled.',
      actionLabel: 'Try again',
      diagnostics: { rawCode: 'user_cancelled' },
    });
    expect(failed.user.delivery).toMatchObject({ state: 'retryable' });
    expect(readRecoveryRecords(NS)).toEqual([]);

    expect(await state.retryTurn(failed.user.id)).toEqual({ completed: true, preserveDraft: false });
    expect(adapter.inputs[1]!.idempotencyKey).not.toBe(adapter.inputs[0]!.idempotencyKey);
    expect(adapter.inputs[1]!.reference).toBeUndefined();
    const retried = rows(state);
    expect(retried.user.id).toBe(failed.user.id);
    expect(retried.text).toBe('whole reply');
    expect(state.getSnapshot().messages).toHaveLength(2);
  });

  it('retries a turn that failed before acceptance with the same idempotency key', async () => {
    const adapter = scriptedAdapter(
      [new TypeError('Failed to fetch')],
      [accepted(), tokenEvent('ok', 1), runState('succeeded', 2)],
    );
    const state = conversation(adapter);
    await state.sendMessage('hello');
    const { user } = rows(state);
    expect(user.delivery).toMatchObject({ state: 'retryable', error: { kind: 'disconnected' } });
    await state.retryTurn(user.id);
    expect(adapter.inputs[1]!.idempotencyKey).toBe(adapter.inputs[0]!.idempotencyKey);
    expect(rows(state).text).toBe('ok');
  });

  it('reconnects a durable turn to the same run from its cursor and continues its blocks', async () => {
    const adapter = scriptedAdapter(
      [
        accepted(),
        tokenEvent('Hel', 1),
        {
          type: 'provider-error',
          message: 'Run event connection ended before a terminal state.',
          code: 'RUN_EVENTS_RECONNECT_EXHAUSTED',
          reference: durable(1),
        },
      ],
      [accepted(durable(1)), tokenEvent('lo', 2), runState('succeeded', 3)],
    );
    const state = conversation(adapter);
    await state.sendMessage('hello');
    expect(rows(state).user.delivery!.state).toBe('retryable');
    await state.retryTurn(rows(state).user.id);
    expect(adapter.inputs[1]!.reference).toMatchObject({ runId: 'run-1', cursor: 1 });
    expect(rows(state).text).toBe('Hello');
  });

  it('resubmits a failed transient turn into an emptied row, so no partial text is repeated', async () => {
    const transient: RunReference = {
      threadId: 't',
      idempotencyKey: 'k',
      durability: 'transient',
      transport: 'legacy-sse',
    };
    const adapter = scriptedAdapter(
      [
        { ...accepted(transient) },
        { type: 'activity', event: { type: 'token', delta: 'par' }, reference: transient },
        new TypeError('network'),
      ],
      [
        { ...accepted(transient) },
        { type: 'activity', event: { type: 'token', delta: 'full' }, reference: transient },
        { type: 'activity', event: { type: 'token', delta: ' reply' }, reference: transient },
      ],
    );
    const state = conversation(adapter);
    await state.sendMessage('hello');
    expect(rows(state).text).toBe('par');
    await state.retryTurn(rows(state).user.id);
    expect(rows(state).text).toBe('full reply');
    expect(rows(state).assistant.blocks.map((b) => b.id)).toEqual(['text-1']);
  });

  it('refuses events stamped with anything but a strict stamp', async () => {
    const forged = {
      async *events(input: RunAdapterInput) {
        yield {
          type: 'accepted',
          reference: durable(0),
          model: 'sonnet',
          auth: { ...input.auth },
        } as TurnEvent;
      },
    };
    const state = conversation(forged);
    await state.sendMessage('hello');
    expect(rows(state).user.delivery).toMatchObject({
      state: 'failed',
      error: { kind: 'safety-conflict', diagnostics: { rawCode: 'ADAPTER_AUTH_SAFETY_CONFLICT' } },
    });
  });

  it('maps a 409 on submit to the busy presentation', async () => {
    const state = conversation(
      scriptedAdapter([new ApiClientError('Run in progress', { status: 409, code: 'run_in_progress' })]),
    );
    await state.sendMessage('hello');
    expect(rows(state).user.delivery).toMatchObject({ state: 'retryable', error: { kind: 'busy' } });
  });

  it('ends a turn whose events stop without completion as disconnected', async () => {
    const state = conversation(scriptedAdapter([accepted(), tokenEvent('a', 1)]));
    await state.sendMessage('hello');
    expect(rows(state).assistant.error).toMatchObject({
      kind: 'disconnected',
      whatHappened: 'The response connection ended before completion was confirmed.',
    });
  });
});

describe('incognito and sessions', () => {
  const transient: RunReference = {
    threadId: 'incognito-1',
    idempotencyKey: 'k',
    durability: 'transient',
    transport: 'legacy-sse',
  };

  it('keeps an incognito thread apart and deletes it on request', async () => {
    const deleted: string[] = [];
    services.deleteSession = async (id) => {
      deleted.push(id);
      return true;
    };
    const onTurnComplete = vi.fn();
    const adapter = scriptedAdapter([
      accepted(transient),
      { type: 'activity', event: { ...done(1).event, threadId: 'incognito-1' }, reference: transient },
    ]);
    const state = conversation(adapter, { onTurnComplete });
    await state.sendMessage('secret', { anonymous: true });
    expect(adapter.inputs[0]!.payload.anonymous).toBe(true);
    expect(state.activeAnonymousThreadId()).toBe('incognito-1');
    expect(onTurnComplete).not.toHaveBeenCalled();
    expect(storage.getItem(recoveryKey(NS))).toBeNull();
    await state.endAnonymousSession();
    expect(deleted).toEqual(['incognito-1']);
    expect(state.activeAnonymousThreadId()).toBeUndefined();
  });

  it('never sends a saved conversation incognito', async () => {
    const adapter = scriptedAdapter([accepted(), runState('succeeded', 1)]);
    const state = conversation(adapter, { initialThreadId: 'thread-1' });
    await state.sendMessage('hello', { anonymous: true });
    expect(adapter.inputs[0]!.payload).toMatchObject({ anonymous: false, threadId: 'thread-1' });
  });

  it('keeps nothing of an earlier session after the session changes', async () => {
    const adapter = scriptedAdapter([accepted(), tokenEvent('a', 1), done(2), runState('succeeded', 3)]);
    const state = conversation(adapter);
    await state.connect();
    await state.sendMessage('hello');
    activeStamp = { generation: 2, sessionIdentity: 'credential:two' };
    state.updateSession({ authenticated: true, authGeneration: 2 });
    expect(state.getSnapshot()).toMatchObject({
      messages: [],
      isStreaming: false,
      sessionUsage: null,
      models: [],
      sessionTitle: 'New chat',
      connectionStatus: 'connecting',
    });
  });

  it('starts a switched sign-in from nothing: no thread, no incognito thread, no title, not busy', async () => {
    const transient: RunReference = {
      threadId: 'incognito-1',
      cursor: 0,
      idempotencyKey: 'k',
      durability: 'transient',
      transport: 'legacy-sse',
    };
    let release!: () => void;
    const stuck = new Promise<void>((resolve) => (release = resolve));
    const adapter = scriptedAdapter(
      [
        accepted(transient),
        { type: 'activity', event: { ...done(1).event, threadId: 'incognito-1' }, reference: transient },
      ],
      [accepted(durable(0, 'run-1', 'thread-old')), () => stuck],
      [accepted(durable(0, 'run-2', 'thread-new')), runState('succeeded', 1)],
    );
    const state = conversation(adapter);
    await state.sendMessage('secret', { anonymous: true });
    const held = state.sendMessage('why is the old build red');
    await vi.waitFor(() => expect(rows(state).user.delivery?.state).toBe('server-accepted'));
    expect(state.activeAnonymousThreadId()).toBe('incognito-1');

    activeStamp = { generation: 2, sessionIdentity: 'credential:two' };
    state.updateSession({ authenticated: true, authGeneration: 2 });
    expect(state.activeAnonymousThreadId()).toBeUndefined();
    expect(await state.sendMessage('deploy the new site')).toEqual({ completed: true, preserveDraft: false });
    expect(adapter.inputs[2]!.payload.threadId).toBeUndefined();
    expect(state.getSnapshot().sessionTitle).toBe(deriveTitle('deploy the new site'));
    release();
    await held;
  });

  it('drops the events of a turn whose session was replaced', async () => {
    const adapter = scriptedAdapter([
      accepted(),
      tokenEvent('a', 1),
      async () => {
        activeStamp = { generation: 2, sessionIdentity: 'credential:two' };
      },
      tokenEvent('late', 2),
    ]);
    const state = conversation(adapter);
    expect(await state.sendMessage('hello')).toEqual({ completed: false, preserveDraft: true });
    expect(rows(state).text).toBe('a');
  });
});

describe('restoring a turn', () => {
  const history: ChatMessage[] = [
    { id: 'h-u1', role: 'user', content: 'first' },
    {
      id: 'h-a1',
      role: 'assistant',
      blocks: [{ kind: 'text', id: 'text-1', content: 'answer' }],
      isStreaming: false,
    },
    { id: 'h-u2', role: 'user', content: 'tell me a long story' },
  ];

  function storeRecord(cursor: number) {
    storage.setItem(
      recoveryKey(NS),
      JSON.stringify([
        {
          version: 2,
          namespace: NS,
          threadId: 'thread-1',
          runId: 'run-1',
          cursor,
          idempotencyKey: 'k',
          model: 'opus',
          updatedAt: Date.now(),
          expiresAt: Date.now() + 60_000,
        },
      ]),
    );
  }

  it('resumes a stored run after a restart from seq 0 into a new row, since no screen holds its earlier events', async () => {
    storeRecord(5);
    services.getSessionHistory = async () => ({ title: 'Story', messages: history as never });
    const events = [
      accepted(durable(0)),
      ...['Once', ' upon', ' a', ' time', ' there', ' was'].map((d, i) => tokenEvent(d, i + 1)),
      runState('succeeded', 7),
    ];
    const adapter = scriptedAdapter(events);
    const state = conversation(adapter, { initialThreadId: 'thread-1' });
    await state.connect();
    await vi.waitFor(() => expect(rows(state).user.delivery?.state).toBe('completed'));

    expect(adapter.inputs[0]!.reference).toMatchObject({ runId: 'run-1', cursor: 0 });
    expect(adapter.inputs[0]!.payload).toMatchObject({
      message: 'tell me a long story',
      model: 'opus',
      threadId: 'thread-1',
    });
    const { user, assistant, text } = rows(state);
    expect(user.id).toBe('h-u2');
    expect(assistant.id).toBe('run-1:assistant');
    expect(text).toBe('Once upon a time there was');
    expect(state.getSnapshot().messages.map((m) => m.id)).toEqual([
      'h-u1',
      'h-a1',
      'h-u2',
      'run-1:assistant',
    ]);
    expect(state.getSnapshot().sessionTitle).toBe('Story');
  });

  it('keeps the cursor for a pending turn of this session whose working blocks are kept', async () => {
    const pending: PendingTurn = {
      version: 1,
      recoveryNamespace: NS,
      conversationId: 'conv-1',
      submissionId: 'sub-1',
      idempotencyKey: 'k',
      payload: { message: 'not in history', model: 'sonnet', threadId: 'thread-1', anonymous: false },
      acceptance: 'durable',
      reference: durable(2),
      user: {
        id: 'u-live',
        role: 'user',
        content: 'not in history',
        delivery: { state: 'streaming', reference: durable(2) },
      },
      assistant: {
        id: 'a-live',
        role: 'assistant',
        blocks: [{ kind: 'text', id: 'text-1', content: 'Once upon' }],
        isStreaming: true,
        replyToId: 'u-live',
      },
      updatedAt: 0,
    };
    savePendingTurn(pending);
    services.getSessionHistory = async () => ({ title: 'Story', messages: history as never });
    const adapter = scriptedAdapter([
      accepted(durable(2)),
      tokenEvent(' a time', 3),
      runState('succeeded', 4),
    ]);
    const state = conversation(adapter, { initialThreadId: 'thread-1' });
    await state.connect();
    await vi.waitFor(() => expect(rows(state).user.delivery?.state).toBe('completed'));
    expect(adapter.inputs[0]!.reference).toMatchObject({ cursor: 2 });
    expect(rows(state).text).toBe('Once upon a time');
  });

  it('shows a restored turn that is not durable without resuming it', async () => {
    savePendingTurn({
      version: 1,
      recoveryNamespace: NS,
      conversationId: 'conv-1',
      submissionId: 'sub-1',
      idempotencyKey: 'k',
      payload: { message: 'tell me a long story', model: 'sonnet', anonymous: false },
      acceptance: 'unknown',
      user: { id: 'u-old', role: 'user', content: 'tell me a long story' },
      assistant: { id: 'a-old', role: 'assistant', blocks: [], isStreaming: false },
      updatedAt: 0,
    });
    services.getSessionHistory = async () => ({ title: 'Story', messages: history as never });
    const adapter = scriptedAdapter();
    const state = conversation(adapter, { initialThreadId: 'thread-1' });
    await state.connect();
    expect(adapter.inputs).toHaveLength(0);
    expect(rows(state).user).toMatchObject({ id: 'h-u2', delivery: { state: 'waiting' } });
  });

  it('keeps a failed turn in its place after a later reply, resumes it only on Retry', async () => {
    const exhausted = {
      type: 'provider-error' as const,
      message: 'Run event connection ended before a terminal state.',
      code: 'RUN_EVENTS_RECONNECT_EXHAUSTED',
      reference: durable(1),
    };
    const second = durable(0, 'run-2');
    const first = scriptedAdapter(
      [accepted(), tokenEvent('Once', 1), exhausted],
      [
        accepted(second),
        { type: 'activity', event: { type: 'token', delta: 'Fine' }, reference: { ...second, cursor: 1 } },
        { type: 'run-state', state: 'succeeded', reasonCode: 'execution_completed', reference: second },
      ],
    );
    const live = conversation(first, { initialThreadId: 'thread-1' });
    await live.connect();
    expect(await live.sendMessage('tell me a story')).toMatchObject({ completed: false });
    expect(await live.sendMessage('and another')).toMatchObject({ completed: true });
    live.close();

    services.getSessionHistory = async () => ({
      title: 'Story',
      messages: [
        { id: 'h-u1', role: 'user', content: 'tell me a story' },
        { id: 'h-u2', role: 'user', content: 'and another' },
        { id: 'h-a2', role: 'assistant', blocks: [], isStreaming: false },
      ] as never,
    });
    const reopenedAdapter = scriptedAdapter([accepted(durable(1)), runState('succeeded', 2)]);
    const reopened = conversation(reopenedAdapter, { initialThreadId: 'thread-1' });
    await reopened.connect();
    const messages = reopened.getSnapshot().messages;
    expect(messages.map((m) => m.role)).toEqual(['user', 'assistant', 'user', 'assistant']);
    expect(messages.map((m) => m.id).slice(2)).toEqual(['h-u2', 'h-a2']);
    expect(messages[0]).toMatchObject({ id: 'h-u1', delivery: { state: 'retryable' } });
    expect(messages[1]).toMatchObject({ blocks: [{ content: 'Once' }], error: { kind: 'disconnected' } });
    expect(reopenedAdapter.inputs).toHaveLength(0);

    expect(await reopened.retryTurn('h-u1')).toMatchObject({ completed: true });
    expect(reopenedAdapter.inputs[0]!.reference).toMatchObject({ runId: 'run-1', cursor: 1 });
    expect(
      reopened
        .getSnapshot()
        .messages.map((m) => m.id)
        .slice(2),
    ).toEqual(['h-u2', 'h-a2']);
  });

  it('reports a history failure and resumes nothing', async () => {
    storeRecord(5);
    services.getSessionHistory = async () => {
      throw new ApiClientError('Service unavailable', { status: 503 });
    };
    const adapter = scriptedAdapter();
    const state = conversation(adapter, { initialThreadId: 'thread-1' });
    await state.connect();
    expect(state.getSnapshot()).toMatchObject({
      historyStatus: 'error',
      historyError: { kind: 'unavailable' },
      connectionStatus: 'connected',
    });
    expect(adapter.inputs).toHaveLength(0);
  });
});
