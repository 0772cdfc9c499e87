export * from './types';
export { readEventStream, MALFORMED_SSE_CODE } from './event-stream';
export {
  submitChat,
  listRuns,
  cancelRun,
  streamRunEvents,
  sendChatMessage,
  clampRunsLimit,
} from './requests';
export type { ChatAcceptance, ChatSubmission, SendChatOptions } from './requests';
export { validateCanonicalFrame, isRfc3339DateTime, FRAME_MESSAGES } from './frames';
export { isChatEvent, isUsageRecord } from './chat-events';
export { replayStep, isRetryableStreamErrorFrame, REPLAY_MESSAGES, REPLAY_VIOLATION_CODE } from './replay';
export type { ReplayOutcome, ReplayLineage } from './replay';
export { reconnectDelay, isRetryableReplayFailure, MAX_RECONNECT_ATTEMPTS } from './retry';
export {
  events,
  defaultRunAdapter,
  createRunAdapter,
  RECONNECT_EXHAUSTED_CODE,
  RECONNECT_EXHAUSTED_MESSAGE,
} from './adapter';
export type { RunAdapterDependencies } from './adapter';
