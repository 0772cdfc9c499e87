import type { ChatEvent, UsageRecord } from './types';

export type JsonObject = Record<string, unknown>;

/** A JSON object that is not an array. */
export function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isText(value: unknown): value is string {
  return typeof value === 'string';
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function isSafeInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

function isOptionalFinite(value: unknown): boolean {
  return value === undefined || value === null || isFiniteNumber(value);
}

function isUsageRecord(value: unknown): value is UsageRecord {
  return (
    isPlainObject(value) &&
    isFiniteNumber(value.input) &&
    isFiniteNumber(value.output) &&
    isOptionalFinite(value.cacheRead) &&
    isOptionalFinite(value.cacheWrite) &&
    isOptionalFinite(value.costUsd)
  );
}

const CHAT_EVENT_RULES: Record<ChatEvent['type'], (event: JsonObject) => boolean> = {
  session: (e) => isText(e.threadId) && isText(e.model),
  tool_use_start: (e) => isText(e.callId) && isText(e.name) && Object.hasOwn(e, 'input'),
  tool_use_end: (e) =>
    isText(e.callId) &&
    isText(e.resultPreview) &&
    isFiniteNumber(e.durationMs) &&
    isFiniteNumber(e.resultBytes),
  token: (e) => isText(e.delta),
  step_usage: (e) => isSafeInteger(e.step) && isUsageRecord(e.usage) && isUsageRecord(e.cumulative),
  quota_notice: (e) =>
    (e.level === 'info' || e.level === 'warning') && isText(e.message) && typeof e.degraded === 'boolean',
  done: (e) =>
    isText(e.threadId) &&
    isText(e.model) &&
    isUsageRecord(e.usage) &&
    isPlainObject(e.turn) &&
    isSafeInteger(e.turn.user) &&
    isSafeInteger(e.turn.assistant),
  error: (e) => isText(e.message),
};

/** True when the value is one of the known chat events and satisfies its rules; extra keys are allowed. */
export function isChatEvent(value: unknown): value is ChatEvent {
  if (!isPlainObject(value) || !isText(value.type) || !Object.hasOwn(CHAT_EVENT_RULES, value.type))
    return false;
  return CHAT_EVENT_RULES[value.type as ChatEvent['type']](value);
}
