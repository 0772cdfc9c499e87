import { describe, expect, it } from 'vitest';
import type { RecoveryRecord } from '../recovery/records';
import { restoreTurn } from './restore';
import type { ChatMessage, PendingTurn } from './types';

const NS = 'n'.repeat(32);
const ref = (cursor: number) => ({
  runId: 'run-1',
  threadId: 'thread-1',
  cursor,
  idempotencyKey: 'k',
  durability: 'durable' as const,
  transport: 'durable-run-events' as const,
});
const record: RecoveryRecord = {
  version: 2,
  namespace: NS,
  threadId: 'thread-1',
  runId: 'run-1',
  cursor: 6,
  idempotencyKey: 'k',
  model: 'opus',
  updatedAt: 5,
  expiresAt: 10,
};
const pending: PendingTurn = {
  version: 1,
  recoveryNamespace: NS,
  conversationId: 'c',
  submissionId: 'sub-1',
  idempotencyKey: 'k',
  payload: { message: 'question', model: 'sonnet', threadId: 'thread-1', anonymous: false },
  acceptance: 'durable',
  reference: ref(6),
  user: { id: 'u-live', role: 'user', content: 'question' },
  assistant: {
    id: 'a-live',
    role: 'assistant',
    blocks: [{ kind: 'text', id: 'text-1', content: 'partial' }],
    isStreaming: true,
  },
  updatedAt: 1,
};
const failed: PendingTurn = {
  ...pending,
  user: {
    ...pending.user,
    delivery: {
      state: 'retryable',
      reference: ref(6),
      error: {
        kind: 'retryable',
        whatHappened: 'Tavrin could not complete this reply right now.',
        retryable: true,
        actionLabel: 'Try again',
        diagnostics: { rawCode: 'RUN_EVENTS_RECONNECT_EXHAUSTED', rawMessage: 'x' },
      },
    },
  },
};
const user = (id: string, content: string): ChatMessage => ({ id, role: 'user', content });
const finishedRow: ChatMessage = {
  id: 'h-a',
  role: 'assistant',
  blocks: [{ kind: 'text', id: 'text-1', content: 'the whole reply' }],
  isStreaming: false,
  generatingPhase: {
    kind: 'generating',
    callId: 'generating',
    label: 'Generated 3 tokens',
    active: false,
    startedAt: 1,
    data: {},
  },
};

describe('restoreTurn', () => {
  const cases: [string, ChatMessage[], PendingTurn | undefined, RecoveryRecord | undefined, unknown][] = [
    ['nothing to restore', [user('h-u', 'question')], undefined, undefined, undefined],
    [
      'a record after a restart replays from 0 into a placeholder',
      [user('h-0', 'older'), user('h-u', 'question')],
      undefined,
      record,
      {
        submissionId: 'run-1',
        acceptance: 'durable',
        payload: { message: 'question', model: 'opus', threadId: 'thread-1', anonymous: false },
        reference: ref(0),
        user: { id: 'h-u', delivery: { state: 'waiting', reference: ref(0) } },
        assistant: { id: 'run-1:assistant', blocks: [], isStreaming: true, replyToId: 'h-u' },
      },
    ],
    [
      'a record whose reply the history already holds replays from 0 into the emptied row',
      [user('h-u', 'question'), finishedRow],
      undefined,
      record,
      { reference: ref(0), assistant: { id: 'h-a', blocks: [], isStreaming: true } },
    ],
    [
      'a pending turn found in the history replays from 0 into a placeholder',
      [user('h-u', 'question'), user('h-x', 'later')],
      pending,
      undefined,
      {
        submissionId: 'sub-1',
        reference: ref(0),
        user: { id: 'h-u' },
        assistant: { id: 'run-1:assistant', blocks: [] },
      },
    ],
    [
      'a pending turn missing from the history keeps its rows and cursor',
      [user('h-x', 'other')],
      pending,
      record,
      {
        reference: ref(6),
        user: { id: 'u-live' },
        assistant: { id: 'a-live', blocks: pending.assistant.blocks },
      },
    ],
    [
      'a pending turn that is not durable is only shown',
      [user('h-u', 'question'), finishedRow],
      { ...pending, acceptance: 'unknown' },
      undefined,
      { acceptance: 'unknown', reference: ref(6), assistant: { id: 'h-a', blocks: finishedRow.blocks } },
    ],
    [
      'a failed turn keeps its failure, rows and cursor where it stands, and its record resumes nothing',
      [user('h-u', 'question'), user('h-x', 'later')],
      failed,
      record,
      {
        reference: ref(6),
        user: { id: 'h-u', delivery: failed.user.delivery },
        assistant: { id: 'a-live', blocks: pending.assistant.blocks, replyToId: 'h-u' },
      },
    ],
    [
      'a failed turn whose reply the history holds is left to the history',
      [user('h-u', 'question'), finishedRow],
      failed,
      record,
      undefined,
    ],
    [
      'a turn whose reply was done is left to the history',
      [user('h-u', 'question')],
      { ...pending, user: { ...pending.user, delivery: { state: 'completed', reference: ref(9) } } },
      record,
      undefined,
    ],
  ];
  it.each(cases)('%s', (_name, messages, pendingTurn, stored, expected) => {
    const restored = restoreTurn({
      messages,
      pending: pendingTurn,
      record: stored,
      namespace: NS,
      conversationKey: 'c',
    });
    if (expected === undefined) expect(restored).toBeUndefined();
    else expect(restored).toMatchObject(expected as object);
    // A row replayed from the start keeps nothing of what it showed before.
    if (restored?.reference?.cursor === 0) expect(restored.assistant).not.toHaveProperty('generatingPhase');
  });
});
