import { presentFailure, type FailurePresentation } from '../failure';
import { expectOk, readObject, segment, serviceRequest, type Json } from './request';
import { isObject, isText, listOf, shape } from './validate';

/** One entry of the service's conversation list. */
export interface ConversationSummary {
  threadId: string;
  title: string;
  updatedAt: string;
  [key: string]: unknown;
}

export interface HistoryMessage {
  role: string;
  content?: unknown;
  /** Text from the service; on assistant rows it arrives here already turned into a presentation. */
  error?: string | FailurePresentation | null;
  [key: string]: unknown;
}

export interface ConversationHistory {
  title?: string;
  messages?: HistoryMessage[];
  [key: string]: unknown;
}

const isConversationSummary = shape<ConversationSummary>({
  threadId: isText,
  title: isText,
  updatedAt: isText,
});

export async function listSessions(signal?: AbortSignal): Promise<ConversationSummary[]> {
  const response = await serviceRequest('/sessions', { timeoutMs: 5000, signal });
  await expectOk(response, 'SESSIONS_LIST_FAILED');
  return listOf((await readObject(response)).sessions, isConversationSummary);
}

const isHistoryMessage = (value: unknown): value is HistoryMessage => isObject(value) && isText(value.role);

/** An assistant row's stored error text becomes what the view shows for a failed reply. */
function mapHistoryMessage(message: HistoryMessage): HistoryMessage {
  if (message?.role !== 'assistant' || typeof message.error !== 'string') return message;
  return {
    ...message,
    error: presentFailure(new Error(message.error), {
      scope: 'chat',
      operation: 'stream-turn',
      acceptance: 'unknown',
    }),
  };
}

export async function getSessionHistory(
  threadId: string,
  signal?: AbortSignal,
): Promise<ConversationHistory> {
  const response = await serviceRequest(`/sessions/${segment(threadId)}`, { timeoutMs: 10000, signal });
  await expectOk(response, 'SESSION_HISTORY_FAILED');
  const body: Json = await readObject(response);
  if (!Array.isArray(body.messages)) return body;
  const messages = body.messages.filter(isHistoryMessage).map(mapHistoryMessage);
  return { ...body, messages };
}

/** Answers false instead of failing, also when signed out (then nothing is sent). */
export async function deleteSession(threadId: string): Promise<boolean> {
  try {
    // An incognito conversation is deleted as its page unloads: keepalive lets the request finish.
    const response = await serviceRequest(`/sessions/${segment(threadId)}`, {
      method: 'DELETE',
      timeoutMs: 30000,
      keepalive: true,
    });
    void response.body?.cancel().catch(() => undefined);
    return response.ok;
  } catch {
    return false;
  }
}
