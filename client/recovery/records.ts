import type { PendingTurn } from '../conversation/types';
import { isNonterminalRunState } from './run-states';
import type { RunRecord } from '../runs/types';

export const RECOVERY_KEY_PREFIX = 'tavrin.run-recovery.v2:';
export const EARLIER_FORMAT_KEY = 'tavrin.pending-turns.v1';
export const MAX_RECOVERY_RECORDS = 20;
export const RECOVERY_TTL_MS = 24 * 60 * 60 * 1000;

/** Where a durable turn can be picked up again, persisted per user and service. */
export interface RecoveryRecord {
  version: 2;
  namespace: string;
  threadId: string;
  runId: string;
  cursor: number;
  idempotencyKey: string;
  model: string;
  updatedAt: number;
  expiresAt: number;
}

export function recoveryKey(namespace: string): string {
  return RECOVERY_KEY_PREFIX + namespace;
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isValidRecoveryRecord(value: unknown, namespace: string, now: number): value is RecoveryRecord {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const r = value as Record<string, unknown>;
  return (
    r.version === 2 &&
    r.namespace === namespace &&
    isText(r.threadId) &&
    isText(r.runId) &&
    typeof r.cursor === 'number' &&
    Number.isSafeInteger(r.cursor) &&
    r.cursor >= 0 &&
    isText(r.idempotencyKey) &&
    isText(r.model) &&
    isNumber(r.updatedAt) &&
    isNumber(r.expiresAt) &&
    r.expiresAt > now
  );
}

/** Keeps the records that pass every rule, newest first, at most 20. */
export function cleanRecoveryRecords(
  values: readonly unknown[],
  namespace: string,
  now: number,
): RecoveryRecord[] {
  return values
    .filter((value): value is RecoveryRecord => isValidRecoveryRecord(value, namespace, now))
    .map(canonicalRecord)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, MAX_RECOVERY_RECORDS);
}

/** The record with its keys in the stored order and nothing else. */
function canonicalRecord(r: RecoveryRecord): RecoveryRecord {
  return {
    version: 2,
    namespace: r.namespace,
    threadId: r.threadId,
    runId: r.runId,
    cursor: r.cursor,
    idempotencyKey: r.idempotencyKey,
    model: r.model,
    updatedAt: r.updatedAt,
    expiresAt: r.expiresAt,
  };
}

/** Only durable, non-incognito turns that the service numbered can be resumed after a restart. */
export function recordForTurn(turn: PendingTurn, now: number): RecoveryRecord | null {
  const reference = turn.reference;
  if (turn.acceptance !== 'durable' || turn.payload.anonymous) return null;
  if (!reference?.runId || !turn.recoveryNamespace) return null;
  return {
    version: 2,
    namespace: turn.recoveryNamespace,
    threadId: reference.threadId,
    runId: reference.runId,
    cursor: Math.max(0, reference.cursor ?? 0),
    idempotencyKey: turn.idempotencyKey,
    model: turn.payload.model,
    updatedAt: now,
    expiresAt: now + RECOVERY_TTL_MS,
  };
}

/** The new record first, replacing any earlier record of the same run. */
export function withRecord(records: readonly RecoveryRecord[], record: RecoveryRecord): RecoveryRecord[] {
  return [record, ...records.filter((r) => r.runId !== record.runId)];
}

function parsedTime(text: string): number | null {
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
}

/**
 * The service's list of running runs decides which records exist: runs it no longer lists as running
 * lose their record, and runs started elsewhere gain one at cursor 0. A stored cursor is kept only
 * for the same run on the same thread.
 */
export function reconcileWithRuns(
  stored: readonly RecoveryRecord[],
  runs: readonly RunRecord[],
  namespace: string,
  now: number,
): RecoveryRecord[] {
  const byRun = new Map(stored.map((record) => [record.runId, record]));
  return runs
    .filter((run) => isNonterminalRunState(run.state))
    .slice(0, MAX_RECOVERY_RECORDS)
    .map((run) => {
      const previous = byRun.get(run.id);
      return {
        version: 2,
        namespace,
        threadId: run.threadId,
        runId: run.id,
        cursor: previous && previous.threadId === run.threadId ? previous.cursor : 0,
        idempotencyKey: run.idempotencyKey,
        model: run.selectedModel || run.requestedModel || previous?.model || 'sonnet',
        updatedAt: (isText(run.updatedAt) ? parsedTime(run.updatedAt) : null) ?? now,
        expiresAt: now + RECOVERY_TTL_MS,
      };
    });
}
