import type { PendingTurn } from '../conversation/types';
import type { RunRecord } from '../runs/types';
import { LocalStore } from '../stores';
import {
  EARLIER_FORMAT_KEY,
  MAX_RECOVERY_RECORDS,
  RECOVERY_KEY_PREFIX,
  cleanRecoveryRecords,
  reconcileWithRuns,
  recordForTurn,
  recoveryKey,
  withRecord,
  type RecoveryRecord,
} from './records';

// Every turn submitted during this life of the interface layer, by submissionId. Re-inserted on each
// save so that iteration order is save order.
const pendingTurns = new Map<string, PendingTurn>();

// Storage that is missing, full or blocked must never break a turn: reads answer empty, writes are skipped.
function quietly<T>(operation: () => T, fallback: T): T {
  try {
    return operation();
  } catch {
    return fallback;
  }
}

function writeRecords(namespace: string, records: readonly RecoveryRecord[]): void {
  quietly(() => {
    if (records.length === 0) LocalStore.removeItem(recoveryKey(namespace));
    else LocalStore.setItem(recoveryKey(namespace), JSON.stringify(records.slice(0, MAX_RECOVERY_RECORDS)));
  }, undefined);
}

/** The namespace's valid records, newest first; the cleaned list is written back. */
export function readRecoveryRecords(namespace: string, now: number = Date.now()): RecoveryRecord[] {
  quietly(() => LocalStore.removeItem(EARLIER_FORMAT_KEY), undefined);
  const stored = quietly(() => LocalStore.getItem(recoveryKey(namespace)), null);
  if (stored === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  const records = Array.isArray(parsed) ? cleanRecoveryRecords(parsed, namespace, now) : [];
  writeRecords(namespace, records);
  return records;
}

/** Replaces the namespace's records with the service's running runs (see `reconcileWithRuns`). */
export function reconcileRecoveryRecords(
  namespace: string,
  runs: readonly RunRecord[],
  now: number = Date.now(),
): RecoveryRecord[] {
  const records = reconcileWithRuns(readRecoveryRecords(namespace, now), runs, namespace, now);
  writeRecords(namespace, records);
  return records;
}

export function savePendingTurn(turn: PendingTurn, now: number = Date.now()): void {
  pendingTurns.delete(turn.submissionId);
  pendingTurns.set(turn.submissionId, { ...turn, updatedAt: now });
  const record = recordForTurn(turn, now);
  if (!record) return;
  writeRecords(record.namespace, withRecord(readRecoveryRecords(record.namespace, now), record));
}

export function removePendingTurn(submissionId: string, namespace?: string, runId?: string): void {
  pendingTurns.delete(submissionId);
  if (!namespace || !runId) return;
  writeRecords(
    namespace,
    readRecoveryRecords(namespace).filter((record) => record.runId !== runId),
  );
}

/** The turn of this conversation (by key, or by its service thread) that was saved last. */
export function pendingForConversation(
  namespace: string,
  conversationKey: string,
  threadId?: string,
): PendingTurn | undefined {
  let found: PendingTurn | undefined;
  for (const turn of pendingTurns.values()) {
    if (turn.recoveryNamespace !== namespace) continue;
    const sameThread = threadId !== undefined && turn.reference?.threadId === threadId;
    if (turn.conversationId === conversationKey || sameThread) found = turn;
  }
  return found;
}

export function recoveryForThread(namespace: string, threadId: string): RecoveryRecord | undefined {
  return readRecoveryRecords(namespace).find((record) => record.threadId === threadId);
}

export function latestDurableRecovery(namespace: string): RecoveryRecord | undefined {
  return readRecoveryRecords(namespace)[0];
}

/** Forgets the turns of this life of the interface layer; the stored records stay. */
export function forgetPendingTurns(): void {
  pendingTurns.clear();
}

/** Sign-out: forget every pending turn and the records of every user on this machine. */
export function clearAllRecoveryState(): void {
  pendingTurns.clear();
  quietly(() => {
    // From the last index down, so that removing a key does not shift one we have yet to visit.
    for (let index = LocalStore.length - 1; index >= 0; index -= 1) {
      const key = LocalStore.key(index);
      if (key !== null && key.startsWith(RECOVERY_KEY_PREFIX)) LocalStore.removeItem(key);
    }
    LocalStore.removeItem(EARLIER_FORMAT_KEY);
  }, undefined);
}
