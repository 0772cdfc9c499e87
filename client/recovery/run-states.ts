import { TERMINAL_RUN_STATES, type RunState } from '../runs/types';

/** True unless the run has ended ("succeeded", "failed" or "cancelled"). */
export function isNonterminalRunState(state: RunState | string): boolean {
  return !(TERMINAL_RUN_STATES as readonly string[]).includes(state);
}
