// Records that pass between the chat submission, the run event stream and the conversation state.

export interface ChatPayload {
  message: string;
  model: string;
  /** Left out of the submitted JSON when absent. */
  threadId?: string;
  anonymous: boolean;
}

export type Durability = 'durable' | 'transient';
export type RunTransport = 'durable-run-events' | 'legacy-sse';

export interface RunReference {
  /** Absent for transient turns. */
  runId?: string;
  threadId: string;
  /** Highest event sequence number already applied (0 before any); absent for transient turns. */
  cursor?: number;
  idempotencyKey: string;
  durability: Durability;
  transport: RunTransport;
}

export const RUN_STATES = [
  'queued',
  'running',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
  'paused',
  'succeeded',
  'failed',
  'cancelled',
] as const;
export type RunState = (typeof RUN_STATES)[number];

export const STATE_CATEGORIES = [
  'queued',
  'running',
  'waiting',
  'paused',
  'succeeded',
  'failed',
  'cancelled',
] as const;
export type StateCategory = (typeof STATE_CATEGORIES)[number];

export const REASON_CODES = [
  'accepted',
  'execution_started',
  'queued_behind_run',
  'consumer_unavailable',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
  'provider_unavailable',
  'authorization_needed',
  'lease_expired',
  'model_error',
  'harness_invariant_failure',
  'process_interrupted',
  'user_paused',
  'user_resumed',
  'user_cancelled',
  'execution_completed',
  'authorization_confirmed',
] as const;
export type ReasonCode = (typeof REASON_CODES)[number];

export const TERMINAL_RUN_STATES: readonly RunState[] = ['succeeded', 'failed', 'cancelled'];

export function isRunState(value: unknown): value is RunState {
  return typeof value === 'string' && (RUN_STATES as readonly string[]).includes(value);
}

export function isTerminalRunState(state: RunState): boolean {
  return TERMINAL_RUN_STATES.includes(state);
}

/** Every "waiting_for_…" state shares one category; the others are their own. */
export function stateCategoryOf(state: RunState): StateCategory {
  return state.startsWith('waiting_for_') ? 'waiting' : (state as StateCategory);
}

/** One entry of the service's run list (only the fields the client reads). */
export interface RunRecord {
  id: string;
  threadId: string;
  state: RunState;
  idempotencyKey: string;
  selectedModel?: string;
  requestedModel?: string;
  updatedAt: string;
}

export interface UsageRecord {
  input: number;
  output: number;
  cacheRead?: number | null;
  cacheWrite?: number | null;
  costUsd?: number | null;
}

export interface SessionChatEvent {
  type: 'session';
  threadId: string;
  model: string;
}
export interface ToolUseStartEvent {
  type: 'tool_use_start';
  callId: string;
  name: string;
  input: unknown;
}
export interface ToolUseEndEvent {
  type: 'tool_use_end';
  callId: string;
  resultPreview: string;
  durationMs: number;
  resultBytes: number;
}
export interface TokenEvent {
  type: 'token';
  delta: string;
}
export interface StepUsageEvent {
  type: 'step_usage';
  step: number;
  usage: UsageRecord;
  cumulative: UsageRecord;
}
export interface QuotaNoticeEvent {
  type: 'quota_notice';
  level: 'info' | 'warning';
  message: string;
  degraded: boolean;
}
export interface DoneEvent {
  type: 'done';
  threadId: string;
  model: string;
  usage: UsageRecord;
  turn: { user: number; assistant: number };
}
export interface ErrorChatEvent {
  type: 'error';
  message: string;
}

export type ChatEvent =
  | SessionChatEvent
  | ToolUseStartEvent
  | ToolUseEndEvent
  | TokenEvent
  | StepUsageEvent
  | QuotaNoticeEvent
  | DoneEvent
  | ErrorChatEvent;

/** An event of the transient path, whose types beyond the known ones are passed on unchecked. */
export interface UncheckedChatEvent {
  type: string;
  [key: string]: unknown;
}

/** What frame validation hands on. */
export type ValidatedFrame =
  | { kind: 'heartbeat'; runId: string; threadId: string; afterSeq: number }
  | {
      kind: 'stream-error';
      runId: string;
      threadId: string;
      afterSeq: number;
      code: string;
      message: string;
      retryable: boolean;
      requestId?: string;
    }
  | {
      kind: 'run-state';
      runId: string;
      threadId: string;
      seq: number;
      state: RunState;
      reasonCode: ReasonCode;
    }
  | { kind: 'chat'; runId: string; threadId: string; seq: number; event: ChatEvent };

export type FrameValidation = { ok: true; frame: ValidatedFrame } | { ok: false; message: string };

/** The session pair that tags every turn event; see `assertAuthStamp`. */
export interface TurnAuthStamp {
  readonly generation: number;
  readonly sessionIdentity: string;
}

/** What the run adapter yields for one turn; each event carries the stamp the turn was started under. */
export type TurnEvent =
  | { type: 'accepted'; auth: TurnAuthStamp; reference: RunReference; model: string }
  | { type: 'heartbeat'; auth: TurnAuthStamp; reference: RunReference }
  | { type: 'activity'; auth: TurnAuthStamp; event: ChatEvent | UncheckedChatEvent; reference?: RunReference }
  | {
      type: 'run-state';
      auth: TurnAuthStamp;
      reference: RunReference;
      state: RunState;
      reasonCode: ReasonCode;
    }
  | { type: 'reconnecting'; auth: TurnAuthStamp; reference: RunReference; attempt: number }
  | {
      type: 'provider-error';
      auth: TurnAuthStamp;
      message: string;
      code?: string;
      requestId?: string;
      reference?: RunReference;
    };

export interface RunAdapterInput {
  payload: ChatPayload;
  idempotencyKey: string;
  /** Only when the turn is already durable: replay resumes after its cursor. */
  reference?: RunReference;
  auth: TurnAuthStamp;
  signal?: AbortSignal;
}

/** Turns one submission, or one re-attachment to an accepted run, into a single sequence of turn events. */
export interface RunAdapter {
  events(input: RunAdapterInput): AsyncIterable<TurnEvent>;
}
