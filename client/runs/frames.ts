import { isChatEvent, isPlainObject, isSafeInteger, isText, type JsonObject } from './chat-events';
import {
  REASON_CODES,
  STATE_CATEGORIES,
  isRunState,
  stateCategoryOf,
  type ChatEvent,
  type FrameValidation,
  type ReasonCode,
  type RunState,
} from './types';

export const FRAME_MESSAGES = {
  malformed: 'Run replay returned a malformed canonical frame.',
  heartbeat: 'Run replay returned a malformed heartbeat frame.',
  streamError: 'Run replay returned a malformed stream error frame.',
  unrecognized: 'Run replay returned an unrecognized canonical frame.',
  envelope: 'Run replay returned a malformed sequenced frame.',
  accepted: 'Run replay returned a malformed acceptance event.',
  stateChanged: 'Run replay returned a malformed run-state event.',
  chatMismatch: 'Run replay event type did not match its payload.',
} as const;

const SEQUENCED_TYPES = new Set([
  'run.accepted',
  'run.state_changed',
  'chat.session',
  'chat.tool_use_start',
  'chat.tool_use_end',
  'chat.token',
  'chat.step_usage',
  'chat.quota_notice',
  'chat.done',
  'chat.error',
]);

const SHORT_ENVELOPE_KEYS = ['type', 'runId', 'threadId', 'seq', 'data'];
const V1_ENVELOPE_KEYS = [
  'type',
  'runId',
  'threadId',
  'seq',
  'schemaVersion',
  'idempotencyKey',
  'data',
  'createdAt',
];

/** Every required key present and nothing outside required and optional. */
function hasExactKeys(
  value: JsonObject,
  required: readonly string[],
  optional: readonly string[] = [],
): boolean {
  const keys = Object.keys(value);
  if (!required.every((key) => Object.hasOwn(value, key))) return false;
  return keys.every((key) => required.includes(key) || optional.includes(key));
}

function isNonEmptyText(value: unknown): value is string {
  return isText(value) && value.length > 0;
}

function isCount(value: unknown): value is number {
  return isSafeInteger(value) && value >= 0;
}

function isNullableText(value: unknown): boolean {
  return value === undefined || value === null || isText(value);
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) {
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return leap ? 29 : 28;
  }
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|[+-](\d{2}):(\d{2}))$/;

/** RFC 3339 date-time with calendar checks; leap seconds are refused. */
export function isRfc3339DateTime(value: unknown): boolean {
  if (!isText(value)) return false;
  const match = RFC3339.exec(value);
  if (!match) return false;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  const zoneHour = match[7] === undefined ? 0 : Number(match[7]);
  const zoneMinute = match[8] === undefined ? 0 : Number(match[8]);
  return (
    month >= 1 &&
    month <= 12 &&
    day >= 1 &&
    day <= daysInMonth(year, month) &&
    hour <= 23 &&
    minute <= 59 &&
    second <= 59 &&
    zoneHour <= 23 &&
    zoneMinute <= 59
  );
}

function isValidHeartbeat(frame: JsonObject): boolean {
  return (
    hasExactKeys(frame, ['type', 'runId', 'threadId', 'afterSeq']) &&
    isText(frame.runId) &&
    isText(frame.threadId) &&
    isCount(frame.afterSeq)
  );
}

function isValidStreamError(frame: JsonObject): boolean {
  return (
    hasExactKeys(
      frame,
      ['type', 'code', 'message', 'retryable', 'runId', 'threadId', 'afterSeq'],
      ['requestId'],
    ) &&
    isText(frame.code) &&
    isText(frame.message) &&
    isText(frame.runId) &&
    isText(frame.threadId) &&
    typeof frame.retryable === 'boolean' &&
    isCount(frame.afterSeq) &&
    isNullableText(frame.requestId)
  );
}

function isValidEnvelope(frame: JsonObject): boolean {
  const common =
    isNonEmptyText(frame.runId) &&
    isNonEmptyText(frame.threadId) &&
    isSafeInteger(frame.seq) &&
    frame.seq > 0;
  if (!common || !isPlainObject(frame.data)) return false;
  if (hasExactKeys(frame, SHORT_ENVELOPE_KEYS)) return true;
  return (
    hasExactKeys(frame, V1_ENVELOPE_KEYS) &&
    frame.schemaVersion === 1 &&
    (frame.idempotencyKey === null || isText(frame.idempotencyKey)) &&
    isRfc3339DateTime(frame.createdAt)
  );
}

function isValidAcceptance(data: JsonObject, runId: string, threadId: string): boolean {
  return (
    hasExactKeys(data, [
      'runId',
      'threadId',
      'messageSeq',
      'turnOrder',
      'state',
      'stateCategory',
      'reasonCode',
    ]) &&
    data.runId === runId &&
    data.threadId === threadId &&
    isCount(data.messageSeq) &&
    isCount(data.turnOrder) &&
    data.state === 'queued' &&
    data.stateCategory === 'queued' &&
    data.reasonCode === 'accepted'
  );
}

function isValidStateChange(data: JsonObject): boolean {
  return (
    hasExactKeys(data, ['from', 'state', 'stateCategory', 'reasonCode'], ['controlRequestId']) &&
    isRunState(data.from) &&
    isRunState(data.state) &&
    (STATE_CATEGORIES as readonly unknown[]).includes(data.stateCategory) &&
    data.stateCategory === stateCategoryOf(data.state) &&
    (REASON_CODES as readonly unknown[]).includes(data.reasonCode) &&
    isNullableText(data.controlRequestId)
  );
}

/**
 * Checks one frame of the run event stream against the canonical grammar. The first failing rule
 * decides the message, so the consumer can tell which part of the frame was wrong.
 */
export function validateCanonicalFrame(value: unknown): FrameValidation {
  if (!isPlainObject(value) || !isText(value.type)) return { ok: false, message: FRAME_MESSAGES.malformed };
  const frame = value;
  const type = value.type;

  if (type === 'heartbeat') {
    if (!isValidHeartbeat(frame)) return { ok: false, message: FRAME_MESSAGES.heartbeat };
    const { runId, threadId, afterSeq } = frame as { runId: string; threadId: string; afterSeq: number };
    return { ok: true, frame: { kind: 'heartbeat', runId, threadId, afterSeq } };
  }

  if (type === 'stream_error') {
    if (!isValidStreamError(frame)) return { ok: false, message: FRAME_MESSAGES.streamError };
    const f = frame as {
      runId: string;
      threadId: string;
      afterSeq: number;
      code: string;
      message: string;
      retryable: boolean;
      requestId?: string | null;
    };
    return {
      ok: true,
      frame: {
        kind: 'stream-error',
        runId: f.runId,
        threadId: f.threadId,
        afterSeq: f.afterSeq,
        code: f.code,
        message: f.message,
        retryable: f.retryable,
        ...(isText(f.requestId) ? { requestId: f.requestId } : {}),
      },
    };
  }

  if (!SEQUENCED_TYPES.has(type)) return { ok: false, message: FRAME_MESSAGES.unrecognized };
  if (!isValidEnvelope(frame)) return { ok: false, message: FRAME_MESSAGES.envelope };

  const runId = frame.runId as string;
  const threadId = frame.threadId as string;
  const seq = frame.seq as number;
  const data = frame.data as JsonObject;

  if (type === 'run.accepted') {
    if (!isValidAcceptance(data, runId, threadId)) return { ok: false, message: FRAME_MESSAGES.accepted };
    return {
      ok: true,
      frame: { kind: 'run-state', runId, threadId, seq, state: 'queued', reasonCode: 'accepted' },
    };
  }

  if (type === 'run.state_changed') {
    if (!isValidStateChange(data)) return { ok: false, message: FRAME_MESSAGES.stateChanged };
    const state = data.state as RunState;
    return {
      ok: true,
      frame: { kind: 'run-state', runId, threadId, seq, state, reasonCode: data.reasonCode as ReasonCode },
    };
  }

  const chatType = type.slice('chat.'.length);
  if (!isChatEvent(data) || data.type !== chatType)
    return { ok: false, message: FRAME_MESSAGES.chatMismatch };
  return { ok: true, frame: { kind: 'chat', runId, threadId, seq, event: data as ChatEvent } };
}
