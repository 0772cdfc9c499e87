// The recovery records as start-up reads them: whose they are, the latest durable one, and how they are
// brought in line with the runs the service still has.
export { deriveRecoveryNamespace } from './namespace';
export { readRecoveryRecords, reconcileRecoveryRecords, latestDurableRecovery } from './store';
export { isNonterminalRunState } from './run-states';
export type { RecoveryRecord } from './records';
