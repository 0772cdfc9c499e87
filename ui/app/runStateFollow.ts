import type { RunRecord } from '../../client/runs/types';
import type { RunStateMap } from './startup';

// A turn can end without its run's last state ever reaching the client: the stream lost after the
// reply's done, a failed reply whose run is marked failed only after the error was read, a re-attach
// that failed, a restored turn whose run ended while nobody watched. Then the sidebar would mark the
// conversation as running until the next start. When a turn ends, the service's own run list says
// how the run really stands.

const TERMINAL = new Set(['succeeded', 'failed', 'cancelled']);

/** Waits before each read: at once, then twice more while the run is still listed as going. */
export const FOLLOW_DELAYS_MS: readonly number[] = [0, 1000, 3000];

/** The state of a thread's newest listed run (the service lists newest first); null when none. */
export function listedRunState(runs: readonly RunRecord[], threadId: string): string | null {
  return runs.find((run) => run.threadId === threadId)?.state ?? null;
}

/** The map with the thread's entry set to a state that is still going, or removed. */
export function withListedState(states: RunStateMap, threadId: string, state: string | null): RunStateMap {
  const next = new Map(states);
  if (state === null || TERMINAL.has(state)) next.delete(threadId);
  else next.set(threadId, state);
  return next;
}

export interface RunStateFollowerDependencies {
  listRuns: () => Promise<RunRecord[]>;
  /** Whether the layout marks the thread at all; an unmarked thread needs no read. */
  isMarked: (threadId: string) => boolean;
  /** The state the service lists for the thread (null: none), for the layout's map. */
  apply: (threadId: string, state: string | null) => void;
  /** Tells sessions and start-ups apart: a read started under another answer is dropped. */
  session: () => unknown;
  delays?: readonly number[];
}

export interface RunStateFollower {
  /** A turn of the thread ended, however it ended: read its run's state from the service. */
  turnEnded(threadId: string): void;
  /** The thread's run state was heard from the run itself: reads under way for it are stale. */
  heard(threadId: string): void;
  stop(): void;
}

export function createRunStateFollower(deps: RunStateFollowerDependencies): RunStateFollower {
  const delays = deps.delays ?? FOLLOW_DELAYS_MS;
  const versions = new Map<string, number>();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let stopped = false;

  const bump = (threadId: string) => {
    const version = (versions.get(threadId) ?? 0) + 1;
    versions.set(threadId, version);
    return version;
  };

  function read(threadId: string, version: number, session: unknown, attempt: number): void {
    const timer = setTimeout(() => {
      timers.delete(timer);
      const current = () => !stopped && versions.get(threadId) === version && deps.session() === session;
      if (!current()) return;
      deps.listRuns().then(
        (runs) => {
          if (!current()) return;
          const state = listedRunState(runs, threadId);
          deps.apply(threadId, state);
          if (state !== null && !TERMINAL.has(state) && attempt + 1 < delays.length) {
            read(threadId, version, session, attempt + 1);
          }
        },
        () => {
          // The mark stays as it is; a later read may still reach the service.
          if (current() && attempt + 1 < delays.length) read(threadId, version, session, attempt + 1);
        },
      );
    }, delays[attempt]);
    timers.add(timer);
  }

  return {
    turnEnded(threadId) {
      if (stopped || !deps.isMarked(threadId)) return;
      read(threadId, bump(threadId), deps.session(), 0);
    },
    heard(threadId) {
      bump(threadId);
    },
    stop() {
      stopped = true;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
