import type { SubmissionIdentity } from '../recovery/identity';
import type { ChatPayload, RunReference } from '../runs/types';
import type { AssistantMessage, ChatMessage, PendingTurn, TurnAcceptance, UserMessage } from './types';

// Row ids are unique for the life of the interface layer.
let messageCounter = 0;
export function newMessageId(now: number): string {
  messageCounter += 1;
  return `msg-${messageCounter}-${now}`;
}

export function assistantPlaceholder(id: string, replyToId?: string): AssistantMessage {
  return {
    id,
    role: 'assistant',
    blocks: [],
    isStreaming: true,
    ...(replyToId !== undefined ? { replyToId } : {}),
  };
}

export interface PendingTurnFields {
  namespace: string;
  conversationKey: string;
  identity: SubmissionIdentity;
  payload: ChatPayload;
  user: UserMessage;
  assistant: AssistantMessage;
  updatedAt: number;
  /** A turn rebuilt from a stored run is already durable and knows its run. */
  acceptance?: TurnAcceptance;
  reference?: RunReference;
}

/** The one place a turn record is made: new turns, retries of history rows and restored runs. */
export function newPendingTurn(fields: PendingTurnFields): PendingTurn {
  const payload = { ...fields.payload };
  if (payload.threadId === undefined) delete payload.threadId;
  return {
    version: 1,
    recoveryNamespace: fields.namespace,
    conversationId: fields.conversationKey,
    submissionId: fields.identity.submissionId,
    idempotencyKey: fields.identity.idempotencyKey,
    payload,
    acceptance: fields.acceptance ?? 'not-accepted',
    ...(fields.reference ? { reference: fields.reference } : {}),
    user: fields.user,
    assistant: fields.assistant,
    updatedAt: fields.updatedAt,
  };
}

/** The turn's two rows as the message list holds them, falling back to the record's own. */
export function rowsOfTurn(
  messages: readonly ChatMessage[],
  record: PendingTurn,
): { user: UserMessage; assistant: AssistantMessage } {
  const user = messages.find((m): m is UserMessage => m.id === record.user.id && m.role === 'user');
  const assistant = messages.find(
    (m): m is AssistantMessage => m.id === record.assistant.id && m.role === 'assistant',
  );
  return { user: user ?? record.user, assistant: assistant ?? record.assistant };
}
