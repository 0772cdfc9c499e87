import { validateCanonicalFrame } from './frames';
import { isTerminalRunState, type ChatEvent, type ReasonCode, type RunState } from './types';

export const REPLAY_MESSAGES = {
  lineage: 'Run replay returned malformed or mismatched canonical lineage.',
  heartbeat: 'Run replay heartbeat did not match the accepted run and committed cursor.',
  streamError: 'Run replay error did not match the accepted run and committed cursor.',
  gap: 'Run replay returned a sequence gap before the next committed event.',
  completion: 'Run completion did not match the accepted conversation.',
} as const;

/** Code carried by every replay violation, so failure presentation treats it as a safety conflict. */
export const REPLAY_VIOLATION_CODE = 'canonical_replay_safety_conflict';

/** What one frame means for a turn whose committed cursor and lineage are known. */
export type ReplayOutcome =
  /** The frame breaks the grammar, the lineage or the order: the turn ends with this message. */
  | { kind: 'violation'; message: string }
  /** The stream is alive and positioned at the committed cursor. */
  | { kind: 'heartbeat' }
  | { kind: 'stream-error'; code: string; message: string; retryable: boolean; requestId?: string }
  /** Already applied before; nothing changes. */
  | { kind: 'duplicate' }
  | { kind: 'run-state'; cursor: number; state: RunState; reasonCode: ReasonCode; terminal: boolean }
  /** Applied but shows nothing ("session"). */
  | { kind: 'silent'; cursor: number }
  /** A chat "error" event: the turn fails with its message. */
  | { kind: 'chat-error'; cursor: number; message: string }
  | { kind: 'activity'; cursor: number; event: ChatEvent };

export interface ReplayLineage {
  runId: string;
  threadId: string;
}

const RETRY_BLOCKING_FRAME_WORDS = [
  'auth',
  'unauthorized',
  'forbidden',
  'not_found',
  'idempotency',
  'conflict',
  'safety',
];

/** A stream error frame is retried only when it says so and its code names nothing a retry cannot fix. */
export function isRetryableStreamErrorFrame(frame: { code: string; retryable: boolean }): boolean {
  const code = frame.code.toLowerCase();
  if (RETRY_BLOCKING_FRAME_WORDS.some((word) => code.includes(word))) return false;
  return frame.retryable;
}

/**
 * Applies one raw frame to the committed cursor. Pure: the caller advances its cursor to the
 * outcome's cursor and yields what the outcome says.
 */
export function replayStep(raw: unknown, cursor: number, lineage: ReplayLineage): ReplayOutcome {
  const validation = validateCanonicalFrame(raw);
  if (!validation.ok) return { kind: 'violation', message: validation.message };
  const frame = validation.frame;
  if (frame.runId !== lineage.runId || frame.threadId !== lineage.threadId) {
    return { kind: 'violation', message: REPLAY_MESSAGES.lineage };
  }

  switch (frame.kind) {
    case 'heartbeat':
      return frame.afterSeq === cursor
        ? { kind: 'heartbeat' }
        : { kind: 'violation', message: REPLAY_MESSAGES.heartbeat };
    case 'stream-error':
      if (frame.afterSeq !== cursor) return { kind: 'violation', message: REPLAY_MESSAGES.streamError };
      return {
        kind: 'stream-error',
        code: frame.code,
        message: frame.message,
        retryable: isRetryableStreamErrorFrame(frame),
        ...(frame.requestId !== undefined ? { requestId: frame.requestId } : {}),
      };
    default:
      break;
  }

  if (frame.seq <= cursor) return { kind: 'duplicate' };
  if (frame.seq !== cursor + 1) return { kind: 'violation', message: REPLAY_MESSAGES.gap };
  const next = frame.seq;

  if (frame.kind === 'run-state') {
    return {
      kind: 'run-state',
      cursor: next,
      state: frame.state,
      reasonCode: frame.reasonCode,
      terminal: isTerminalRunState(frame.state),
    };
  }

  const event = frame.event;
  if ((event.type === 'done' || event.type === 'session') && event.threadId !== lineage.threadId) {
    return { kind: 'violation', message: REPLAY_MESSAGES.completion };
  }
  if (event.type === 'session') return { kind: 'silent', cursor: next };
  if (event.type === 'error') return { kind: 'chat-error', cursor: next, message: event.message };
  if (event.type === 'done')
    return { kind: 'activity', cursor: next, event: { ...event, threadId: lineage.threadId } };
  return { kind: 'activity', cursor: next, event };
}
