import { describe, expect, it } from 'vitest';
import type { FailurePresentation } from '../failure';
import type { RunReference } from '../runs/types';
import { messagesReducer, type MessageAction } from './messages';
import type { AssistantMessage, ChatMessage, UserMessage } from './types';

const ref: RunReference = {
  runId: 'run-1',
  threadId: 't',
  cursor: 3,
  idempotencyKey: 'k',
  durability: 'durable',
  transport: 'durable-run-events',
};
const ref2: RunReference = { ...ref, cursor: 9 };
const failure: FailurePresentation = {
  kind: 'retryable',
  whatHappened: 'Tavrin could not complete this reply right now.',
  retryable: true,
  actionLabel: 'Try again',
  diagnostics: { rawMessage: 'x' },
};
const phase = {
  kind: 'generating' as const,
  callId: 'generating',
  label: 'Generated 5 tokens',
  active: false,
  startedAt: 1,
  data: {},
};

const old: UserMessage = { id: 'h1', role: 'user', content: 'earlier' };
const user: UserMessage = {
  id: 'u',
  role: 'user',
  content: 'hi',
  delivery: { state: 'streaming', reference: ref },
};
const assistant: AssistantMessage = {
  id: 'a',
  role: 'assistant',
  blocks: [{ kind: 'text', id: 'text-1', content: 'Hel' }],
  isStreaming: true,
  replyToId: 'u',
  generatingPhase: phase,
  error: failure,
};
const list: ChatMessage[] = [old, user, assistant];

function apply(
  action: MessageAction,
  messages: ChatMessage[] = list,
): { user: unknown; assistant: unknown; all: ChatMessage[] } {
  const all = messagesReducer(messages, action);
  return { user: all.find((m) => m.id === 'u'), assistant: all.find((m) => m.id === 'a'), all };
}

describe('messagesReducer', () => {
  it('auth-reset empties the list and history-loaded replaces it', () => {
    expect(messagesReducer(list, { type: 'auth-reset' })).toEqual([]);
    expect(messagesReducer(list, { type: 'history-loaded', messages: [old] })).toEqual([old]);
  });

  const later: UserMessage = { id: 'h2', role: 'user', content: 'later' };
  const placeholder: AssistantMessage = { ...assistant, id: 'p', blocks: [] };
  it.each([
    ['keeps a turn the list shows where it stands', [user, assistant, old], assistant, ['u', 'a', 'h1']],
    [
      'puts its reply right after the user row',
      [old, user, later, assistant],
      assistant,
      ['h1', 'u', 'a', 'h2'],
    ],
    ['inserts a placeholder after the user row', [old, user, later], placeholder, ['h1', 'u', 'p', 'h2']],
    ['appends a turn the list does not show', [old, assistant], assistant, ['h1', 'u', 'a']],
  ])('pending-restored %s', (_name, messages, reply, order) => {
    const restoredUser = { ...user, delivery: { state: 'waiting' as const, reference: ref } };
    const { all } = apply({ type: 'pending-restored', user: restoredUser, assistant: reply }, messages);
    expect(all.map((m) => m.id)).toEqual(order);
    expect(all.find((m) => m.id === 'u')).toEqual(restoredUser);
  });

  it('turn-started appends both rows', () => {
    expect(apply({ type: 'turn-started', user, assistant }, [old]).all).toEqual([old, user, assistant]);
  });

  const cases: [string, MessageAction, unknown, unknown][] = [
    [
      'turn-retried resets the user delivery and empties the reply',
      { type: 'turn-retried', userId: 'u', assistantId: 'a' },
      { ...user, delivery: { state: 'sending' } },
      { id: 'a', role: 'assistant', blocks: [], isStreaming: true, replyToId: 'u' },
    ],
    [
      'turn-reconnect-started keeps the blocks and drops the error',
      { type: 'turn-reconnect-started', userId: 'u', assistantId: 'a', reference: ref2 },
      { ...user, delivery: { state: 'reconnecting', reference: ref2 } },
      {
        id: 'a',
        role: 'assistant',
        blocks: assistant.blocks,
        isStreaming: true,
        replyToId: 'u',
        generatingPhase: phase,
      },
    ],
    [
      'turn-status without a reference keeps the previous one and drops the error',
      { type: 'turn-status', userId: 'u', state: 'waiting' },
      { ...user, delivery: { state: 'waiting', reference: ref } },
      assistant,
    ],
    [
      'turn-status with a reference takes it',
      { type: 'turn-status', userId: 'u', state: 'server-accepted', reference: ref2 },
      { ...user, delivery: { state: 'server-accepted', reference: ref2 } },
      assistant,
    ],
    [
      'assistant-patched replaces the given fields only',
      {
        type: 'assistant-patched',
        assistantId: 'a',
        patch: { quotaNotice: { level: 'info', message: 'm' } },
      },
      user,
      { ...assistant, quotaNotice: { level: 'info', message: 'm' } },
    ],
    [
      'turn-failed sets the state and error on both rows and stops streaming',
      { type: 'turn-failed', userId: 'u', assistantId: 'a', state: 'retryable', error: failure },
      { ...user, delivery: { state: 'retryable', reference: ref, error: failure } },
      { ...assistant, error: failure, isStreaming: false },
    ],
    [
      'turn-completed marks completion and removes the error',
      { type: 'turn-completed', userId: 'u', assistantId: 'a' },
      { ...user, delivery: { state: 'completed', reference: ref } },
      {
        id: 'a',
        role: 'assistant',
        blocks: assistant.blocks,
        isStreaming: false,
        replyToId: 'u',
        generatingPhase: phase,
      },
    ],
  ];
  it.each(cases)('%s', (_name, action, expectedUser, expectedAssistant) => {
    const result = apply(action);
    expect(result.user).toEqual(expectedUser);
    expect(result.assistant).toEqual(expectedAssistant);
    expect(result.all[0]).toBe(old);
  });

  it('turn-status with an error drops it', () => {
    const failed: UserMessage = { ...user, delivery: { state: 'failed', reference: ref, error: failure } };
    expect(apply({ type: 'turn-status', userId: 'u', state: 'streaming' }, [failed]).user).toEqual({
      ...user,
      delivery: { state: 'streaming', reference: ref },
    });
  });

  it('matches rows by id and role, so a user row never takes an assistant change', () => {
    const clash: ChatMessage[] = [{ id: 'x', role: 'user', content: 'q' }];
    expect(
      messagesReducer(clash, { type: 'assistant-patched', assistantId: 'x', patch: { isStreaming: false } }),
    ).toEqual(clash);
  });

  it('leaves the previous list untouched', () => {
    const before = structuredClone(list);
    messagesReducer(list, { type: 'turn-retried', userId: 'u', assistantId: 'a' });
    expect(list).toEqual(before);
  });
});
