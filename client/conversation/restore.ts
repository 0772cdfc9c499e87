import type { RecoveryRecord } from '../recovery/records';
import type { RunReference } from '../runs/types';
import { assistantPlaceholder, newPendingTurn } from './pending-turn';
import type { AssistantMessage, ChatMessage, DeliveryState, PendingTurn, UserMessage } from './types';

function findLastUserIndex(messages: readonly ChatMessage[], content?: string): number {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const row = messages[index]!;
    if (row.role === 'user' && (content === undefined || row.content === content)) return index;
  }
  return -1;
}

function waitingRow(row: UserMessage, reference: RunReference | undefined): UserMessage {
  return { ...row, delivery: { state: 'waiting', ...(reference ? { reference } : {}) } };
}

function assistantAfter(messages: readonly ChatMessage[], index: number): AssistantMessage | undefined {
  const next = messages[index + 1];
  return next?.role === 'assistant' ? next : undefined;
}

export interface RestoreInput {
  messages: readonly ChatMessage[];
  /** The in-memory turn of this conversation, if any (this life of the interface layer). */
  pending?: PendingTurn;
  /** The stored recovery record of this conversation's thread, if any. */
  record?: RecoveryRecord;
  namespace: string;
  conversationKey: string;
}

const ENDED_STATES: ReadonlySet<DeliveryState> = new Set(['completed', 'failed', 'retryable', 'unavailable']);

/** Whether the turn's rows last showed it finished or failed rather than still on its way. */
export function turnHasEnded(turn: PendingTurn): boolean {
  const state = turn.user.delivery?.state;
  return state !== undefined && ENDED_STATES.has(state);
}

/**
 * The turn that was still running when this conversation was last left or the application was last
 * closed, rebuilt onto the freshly loaded history; undefined when there is none. A turn of this life
 * that had already ended is not running: a finished one is left to the history, a failed one is only
 * shown with its failure where it stands, for the user to retry.
 */
export function restoreTurn(input: RestoreInput): PendingTurn | undefined {
  const { messages, pending, record } = input;
  const userIndex = findLastUserIndex(messages, pending?.payload.message);
  const userRow = userIndex >= 0 ? (messages[userIndex] as UserMessage) : undefined;

  if (pending && turnHasEnded(pending)) return failedInPlace(pending, messages, userIndex);
  if (pending && !userRow) return pending;
  if (pending && userRow) {
    const placeholderId = `${pending.reference?.runId ?? pending.submissionId}:assistant`;
    return resumableFrom(
      {
        ...pending,
        user: waitingRow(userRow, pending.reference),
        assistant: assistantAfter(messages, userIndex) ?? assistantPlaceholder(placeholderId, userRow.id),
      },
      pending,
    );
  }
  if (record && userRow) {
    const reference: RunReference = {
      threadId: record.threadId,
      runId: record.runId,
      cursor: record.cursor,
      idempotencyKey: record.idempotencyKey,
      durability: 'durable',
      transport: 'durable-run-events',
    };
    return resumableFrom(
      newPendingTurn({
        namespace: input.namespace,
        conversationKey: input.conversationKey,
        identity: { submissionId: record.runId, idempotencyKey: record.idempotencyKey },
        payload: {
          message: userRow.content,
          model: record.model,
          threadId: record.threadId,
          anonymous: false,
        },
        acceptance: 'durable',
        reference,
        user: waitingRow(userRow, reference),
        assistant:
          assistantAfter(messages, userIndex) ??
          assistantPlaceholder(`${record.runId}:assistant`, userRow.id),
        updatedAt: record.updatedAt,
      }),
      undefined,
    );
  }
  return undefined;
}

/**
 * A stored cursor counts events that were applied to rows of an earlier screen. Unless the restored
 * assistant row is that very working row, those events would never be shown again (or, on a row that
 * already holds the reply, be shown twice); so the turn replays from the start into an empty row and
 * the user sees the whole reply exactly once.
 */
function resumableFrom(restored: PendingTurn, pending: PendingTurn | undefined): PendingTurn {
  const reference = restored.reference;
  if (restored.acceptance !== 'durable' || !reference?.runId) return restored;
  if (pending && restored.assistant === pending.assistant) return restored;
  const fromStart: RunReference = { ...reference, cursor: 0 };
  const { generatingPhase: _phase, error: _error, quotaNotice: _notice, ...assistant } = restored.assistant;
  return {
    ...restored,
    reference: fromStart,
    user: {
      ...restored.user,
      delivery: { ...restored.user.delivery, state: 'waiting', reference: fromStart },
    },
    assistant: { ...assistant, blocks: [], isStreaming: true },
  };
}

/**
 * A failed turn keeps its failure and its cursor on the history's own user row. Once the history holds
 * a reply for it, the service got further than this turn saw, and the history is shown as it is.
 */
function failedInPlace(
  pending: PendingTurn,
  messages: readonly ChatMessage[],
  userIndex: number,
): PendingTurn | undefined {
  if (pending.user.delivery?.state === 'completed') return undefined;
  if (userIndex < 0) return pending;
  if (assistantAfter(messages, userIndex)) return undefined;
  const userRow = messages[userIndex] as UserMessage;
  return {
    ...pending,
    user: { ...userRow, ...(pending.user.delivery ? { delivery: pending.user.delivery } : {}) },
    assistant: { ...pending.assistant, replyToId: userRow.id },
  };
}
