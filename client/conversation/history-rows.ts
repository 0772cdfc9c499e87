import { isBoolean, isNumber, isObject, isText, listOf, optional, shape } from '../endpoints/validate';
import { presentFailure, type FailurePresentation } from '../failure';
import type { ActivityPhase, AssistantMessage, ChatMessage, MessageBlock, QuotaNotice } from './types';

// The service's stored messages become the conversation's rows here: each row is checked for the
// fields the views read, and a row that cannot be shown is left out rather than shown broken.

const isPhase = shape<ActivityPhase>({
  kind: (value) => value === 'tool' || value === 'generating',
  callId: isText,
  label: isText,
  active: isBoolean,
  startedAt: isNumber,
  completedAt: optional(isNumber),
  data: isObject,
});

const isBlock = (value: unknown): value is MessageBlock => {
  if (!isObject(value) || !isText(value.id)) return false;
  if (value.kind === 'text') return isText(value.content);
  return value.kind === 'tool' && isPhase(value.phase);
};

const isQuotaNotice = shape<QuotaNotice>({
  level: (value) => value === 'info' || value === 'warning',
  message: isText,
});

const isPresentation = shape<FailurePresentation>({
  kind: isText,
  whatHappened: isText,
  retryable: isBoolean,
  diagnostics: isObject,
});

/** A stored reply's error: its text becomes what the view shows for a failed reply. */
function replyError(value: unknown): FailurePresentation | undefined {
  if (isPresentation(value)) return value;
  if (!isText(value)) return undefined;
  return presentFailure(new Error(value), { scope: 'chat', operation: 'stream-turn', acceptance: 'unknown' });
}

function assistantRow(row: Record<string, unknown>, id: string, replyToId?: string): AssistantMessage {
  const error = replyError(row.error);
  return {
    id,
    role: 'assistant',
    blocks: listOf(row.blocks, isBlock),
    isStreaming: false,
    ...(replyToId !== undefined ? { replyToId } : {}),
    ...(isPhase(row.generatingPhase) ? { generatingPhase: row.generatingPhase } : {}),
    ...(isQuotaNotice(row.quotaNotice) ? { quotaNotice: row.quotaNotice } : {}),
    ...(error ? { error } : {}),
  };
}

/**
 * The rows of a loaded history, in the order the service keeps them. A reply the service stores
 * without naming its question answers the question right before it: a failed reply can only be
 * tried again through that link.
 */
export function historyRows(messages: unknown): ChatMessage[] {
  const rows: ChatMessage[] = [];
  const userIds = new Set<string>();
  let lastUserId: string | undefined;
  for (const row of Array.isArray(messages) ? messages : []) {
    if (!isObject(row) || !isText(row.id) || row.id === '') continue;
    if (row.role === 'user') {
      rows.push({ id: row.id, role: 'user', content: isText(row.content) ? row.content : '' });
      userIds.add(row.id);
      lastUserId = row.id;
    } else if (row.role === 'assistant') {
      const replyToId = isText(row.replyToId) && userIds.has(row.replyToId) ? row.replyToId : lastUserId;
      rows.push(assistantRow(row, row.id, replyToId));
    }
  }
  return rows;
}
