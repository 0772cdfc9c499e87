export { deriveRecoveryNamespace } from './namespace';
export {
  readRecoveryRecords,
  reconcileRecoveryRecords,
  savePendingTurn,
  removePendingTurn,
  pendingForConversation,
  recoveryForThread,
  latestDurableRecovery,
  clearAllRecoveryState,
} from './store';
export { isNonterminalRunState } from './run-states';
export { newSubmissionIdentity } from './identity';
export type { SubmissionIdentity } from './identity';
export {
  RECOVERY_KEY_PREFIX,
  EARLIER_FORMAT_KEY,
  RECOVERY_TTL_MS,
  MAX_RECOVERY_RECORDS,
  recoveryKey,
  isValidRecoveryRecord,
  reconcileWithRuns,
} from './records';
export type { RecoveryRecord } from './records';
