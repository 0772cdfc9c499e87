import type { FailurePresentation } from '../failure';
import type { RunReference } from '../runs/types';
import type { AssistantMessage, ChatMessage, DeliveryState, UserMessage } from './types';

/** The only ways the message list changes; each names its rows by id and role. */
export type MessageAction =
  | { type: 'auth-reset' }
  | { type: 'history-loaded'; messages: ChatMessage[] }
  | { type: 'pending-restored'; user: UserMessage; assistant: AssistantMessage }
  | { type: 'turn-started'; user: UserMessage; assistant: AssistantMessage }
  | { type: 'turn-retried'; userId: string; assistantId: string }
  | { type: 'turn-reconnect-started'; userId: string; assistantId: string; reference: RunReference }
  | { type: 'turn-status'; userId: string; state: DeliveryState; reference?: RunReference }
  | { type: 'assistant-patched'; assistantId: string; patch: Partial<Omit<AssistantMessage, 'id' | 'role'>> }
  | {
      type: 'turn-failed';
      userId: string;
      assistantId: string;
      state: DeliveryState;
      error: FailurePresentation;
    }
  | { type: 'turn-completed'; userId: string; assistantId: string };

function updateUser(
  messages: ChatMessage[],
  id: string,
  change: (row: UserMessage) => UserMessage,
): ChatMessage[] {
  return messages.map((row) => (row.id === id && row.role === 'user' ? change(row) : row));
}

function updateAssistant(
  messages: ChatMessage[],
  id: string,
  change: (row: AssistantMessage) => AssistantMessage,
): ChatMessage[] {
  return messages.map((row) => (row.id === id && row.role === 'assistant' ? change(row) : row));
}

function without<T extends object, K extends keyof T>(row: T, ...keys: K[]): Omit<T, K> {
  const copy = { ...row };
  for (const key of keys) delete copy[key];
  return copy;
}

function both(
  messages: ChatMessage[],
  userId: string,
  assistantId: string,
  user: (row: UserMessage) => UserMessage,
  assistant: (row: AssistantMessage) => AssistantMessage,
): ChatMessage[] {
  return updateAssistant(updateUser(messages, userId, user), assistantId, assistant);
}

export function messagesReducer(messages: ChatMessage[], action: MessageAction): ChatMessage[] {
  switch (action.type) {
    case 'auth-reset':
      return [];
    case 'history-loaded':
      return action.messages;
    case 'pending-restored': {
      // A turn the list already shows stays where it stands, so that a reopened conversation keeps
      // its order; a turn it does not show yet is the newest one.
      const rest = messages.filter((row) => row.id !== action.assistant.id);
      const at = rest.findIndex((row) => row.id === action.user.id && row.role === 'user');
      if (at < 0) return [...rest.filter((row) => row.id !== action.user.id), action.user, action.assistant];
      return [...rest.slice(0, at), action.user, action.assistant, ...rest.slice(at + 1)];
    }
    case 'turn-started':
      return [...messages, action.user, action.assistant];
    case 'turn-retried':
      return both(
        messages,
        action.userId,
        action.assistantId,
        (row) => ({ ...row, delivery: { state: 'sending' } }),
        (row) => ({ ...without(row, 'generatingPhase', 'error'), blocks: [], isStreaming: true }),
      );
    case 'turn-reconnect-started':
      return both(
        messages,
        action.userId,
        action.assistantId,
        (row) => ({ ...row, delivery: { state: 'reconnecting', reference: action.reference } }),
        (row) => ({ ...without(row, 'error'), isStreaming: true }),
      );
    case 'turn-status':
      return updateUser(messages, action.userId, (row) => {
        const reference = action.reference ?? row.delivery?.reference;
        return { ...row, delivery: { state: action.state, ...(reference ? { reference } : {}) } };
      });
    case 'assistant-patched':
      return updateAssistant(messages, action.assistantId, (row) => ({ ...row, ...action.patch }));
    case 'turn-failed':
      return both(
        messages,
        action.userId,
        action.assistantId,
        (row) => {
          const reference = row.delivery?.reference;
          return {
            ...row,
            delivery: { state: action.state, ...(reference ? { reference } : {}), error: action.error },
          };
        },
        (row) => ({ ...row, error: action.error, isStreaming: false }),
      );
    case 'turn-completed':
      return both(
        messages,
        action.userId,
        action.assistantId,
        (row) => {
          const reference = row.delivery?.reference;
          return { ...row, delivery: { state: 'completed', ...(reference ? { reference } : {}) } };
        },
        (row) => ({ ...without(row, 'error'), isStreaming: false }),
      );
  }
}
