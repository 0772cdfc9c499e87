import type { FailurePresentation } from '../failure';
import type { ChatPayload, RunReference } from '../runs/types';

export type DeliveryState =
  | 'sending'
  | 'server-accepted'
  | 'waiting'
  | 'streaming'
  | 'reconnecting'
  | 'needs-attention'
  | 'completed'
  | 'failed'
  | 'retryable'
  | 'unavailable';

export interface DeliveryStatus {
  state: DeliveryState;
  reference?: RunReference;
  /** Only with "failed", "retryable" and "unavailable". */
  error?: FailurePresentation;
}

export interface TokenUsage {
  model: string;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  costUsd: number;
}

export interface ToolPhaseData {
  name: string;
  input?: unknown;
  resultPreview?: string;
  resultBytes?: number;
  durationMs?: number;
}

export interface ActivityPhase {
  kind: 'tool' | 'generating';
  /** "generating" for the closing line. */
  callId: string;
  label: string;
  active: boolean;
  startedAt: number;
  completedAt?: number;
  data: { tool?: ToolPhaseData; tokenUsage?: TokenUsage };
}

export type MessageBlock =
  { kind: 'text'; id: string; content: string } | { kind: 'tool'; id: string; phase: ActivityPhase };

export interface UserMessage {
  id: string;
  role: 'user';
  content: string;
  /** Absent on history rows that are not part of a pending turn. */
  delivery?: DeliveryStatus;
}

export interface QuotaNotice {
  level: 'info' | 'warning';
  message: string;
}

export interface AssistantMessage {
  id: string;
  role: 'assistant';
  blocks: MessageBlock[];
  isStreaming: boolean;
  replyToId?: string;
  generatingPhase?: ActivityPhase;
  quotaNotice?: QuotaNotice;
  error?: FailurePresentation;
}

export type ChatMessage = UserMessage | AssistantMessage;

// The conversation keeps the service's own usage record for its thread.
export type { SessionUsage } from '../endpoints/usage';

export type TurnAcceptance = 'not-accepted' | 'transient' | 'durable' | 'unknown';

/** One submitted turn, saved on every change so it can be retried or resumed. */
export interface PendingTurn {
  version: 1;
  /** Empty when the conversation was given no namespace. */
  recoveryNamespace: string;
  conversationId: string;
  submissionId: string;
  idempotencyKey: string;
  payload: ChatPayload;
  acceptance: TurnAcceptance;
  reference?: RunReference;
  user: UserMessage;
  assistant: AssistantMessage;
  updatedAt: number;
}
