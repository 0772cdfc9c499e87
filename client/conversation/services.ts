import { deleteSession, getSessionHistory } from '../endpoints/conversations';
import { listModels } from '../endpoints/models';
import { fetchSessionUsage } from '../endpoints/usage';
import { cancelRun } from '../runs/requests';
import { assertAuthStamp, currentSnapshot } from '../session/auth';
import { checkHealth } from '../transport';
import type { ConversationServices } from './fields';

/** The real client behind a conversation, with whatever a test replaces. */
export function conversationServices(overrides: Partial<ConversationServices> = {}): ConversationServices {
  return {
    currentSnapshot,
    assertAuthStamp,
    checkHealth,
    listModels,
    getSessionHistory: (threadId) => getSessionHistory(threadId),
    fetchSessionUsage: (threadId) => fetchSessionUsage(threadId),
    deleteSession,
    cancelRun: (runId) => cancelRun(runId),
    now: Date.now,
    ...overrides,
  };
}
