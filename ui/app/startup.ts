import type { AuthSnapshot } from '../../client/session/auth';
import {
  presentStartupFailure,
  unreachablePresentation,
  type FailurePresentation,
} from '../../client/failure';
import type { RecoveryRecord } from '../../client/recovery';
import type { RunRecord } from '../../client/runs/types';

export const NO_SESSION_AFTER_SIGN_IN =
  'Sign-in completed, but Tavrin did not receive a session. Please try again.';

/** What the main area shows: a new key re-creates the conversation view. */
export interface ConversationSelection {
  key: string;
  threadId?: string;
  /** A message to open the conversation at, highlighted (a search result's); `request` tells repeats apart. */
  focus?: { messageId: string; words: string; request: number };
}

export type RunStateMap = ReadonlyMap<string, string>;

export interface StartupState {
  ready: boolean;
  showSignIn: boolean;
  startupFailure: FailurePresentation | null;
  auth: AuthSnapshot | null;
  recoveryNamespace: string | null;
  runStates: RunStateMap;
  runStatesUnavailable: boolean;
  selection: ConversationSelection;
  activeThreadId: string | null;
}

export interface StartupDependencies {
  selectSession: () => Promise<AuthSnapshot | null>;
  checkHealth: () => Promise<boolean>;
  deriveRecoveryNamespace: (recoveryIdentity: string) => Promise<string>;
  latestDurableRecovery: (namespace: string) => RecoveryRecord | undefined;
  listRuns: (limit: number) => Promise<RunRecord[]>;
  reconcileRecoveryRecords: (namespace: string, runs: readonly RunRecord[]) => unknown;
  isNonterminalRunState: (state: string) => boolean;
  signOut: () => Promise<void>;
}

/** A new conversation key: a random UUID, or a time-based key where the platform has no generator. */
export function newConversationKey(): string {
  const uuid = globalThis.crypto?.randomUUID;
  return typeof uuid === 'function' ? uuid.call(globalThis.crypto) : `conv-${Date.now()}`;
}

type SessionFields = Pick<
  StartupState,
  'ready' | 'startupFailure' | 'auth' | 'recoveryNamespace' | 'runStates' | 'runStatesUnavailable'
>;

/** Nothing of any session: what a start-up clears before it looks for one. */
function withoutSession(): SessionFields {
  return {
    ready: false,
    startupFailure: null,
    auth: null,
    recoveryNamespace: null,
    runStates: new Map(),
    runStatesUnavailable: false,
  };
}

/**
 * The root with no session and a fresh new conversation: its first state (showSignIn false until the
 * start-up knows) and its state after the session is lost (showSignIn true).
 */
export function signedOutState(showSignIn: boolean): StartupState {
  return {
    ...withoutSession(),
    showSignIn,
    selection: { key: newConversationKey() },
    activeThreadId: null,
  };
}

/** The first listed run of a thread wins; only runs that have not ended are kept. */
export function buildRunStates(
  runs: readonly RunRecord[],
  isNonterminal: (state: string) => boolean,
): Map<string, string> {
  const states = new Map<string, string>();
  for (const run of runs) {
    if (isNonterminal(run.state) && !states.has(run.threadId)) states.set(run.threadId, run.state);
  }
  return states;
}

/** A report from a conversation view: ended runs leave the map, every other state is kept. */
export function withRunState(states: RunStateMap, threadId: string, state: string): Map<string, string> {
  const next = new Map(states);
  if (state === 'succeeded' || state === 'failed' || state === 'cancelled') next.delete(threadId);
  else next.set(threadId, state);
  return next;
}

const openThread = (threadId: string): Partial<StartupState> => ({
  activeThreadId: threadId,
  selection: { key: threadId, threadId },
});

type Settled<T> = Promise<{ ok: true; value: T } | { ok: false; error: unknown }>;

/** A promise started early whose failure is held until its turn comes, never left unhandled. */
function settled<T>(promise: Promise<T>): Settled<T> {
  return promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
}

async function take<T>(held: Settled<T>): Promise<T> {
  const outcome = await held;
  if (!outcome.ok) throw outcome.error;
  return outcome.value;
}

/**
 * One start-up run. `isCurrent` answers false once a newer run has begun: from then on this run
 * changes nothing. With afterSignIn, failures are also handed back to the caller (the sign-in screen).
 */
/** How a start-up ended; a failure handed to the caller after a sign-in is thrown instead. */
export type StartupOutcome = 'ready' | 'signed-out' | 'unhealthy' | 'failed' | 'superseded';

export async function runStartup(
  deps: StartupDependencies,
  apply: (patch: Partial<StartupState>) => void,
  isCurrent: () => boolean,
  afterSignIn = false,
): Promise<StartupOutcome> {
  apply(withoutSession());

  let auth: AuthSnapshot;
  let namespace: string;
  let latest: RecoveryRecord | undefined;
  let runsListed: Promise<RunRecord[]> | undefined;
  try {
    // The probe needs no session: it goes out with the session look-up, and its answer is taken
    // only after that look-up's, in the sequence's order.
    const probe = settled(deps.checkHealth());
    const selected = await deps.selectSession();
    markStartupStep('session-selected');
    if (!isCurrent()) return 'superseded';
    if (!selected) {
      apply({ showSignIn: true });
      if (!afterSignIn) return 'signed-out';
      throw new Error(NO_SESSION_AFTER_SIGN_IN);
    }
    auth = selected;
    const healthy = await take(probe);
    if (!isCurrent()) return 'superseded';
    if (!healthy) {
      apply({ startupFailure: unreachablePresentation() });
      return 'unhealthy';
    }
    // The runs listing needs the session only; it travels while the namespace is derived.
    runsListed = deps.listRuns(100);
    runsListed.catch(() => undefined);
    namespace = await deps.deriveRecoveryNamespace(auth.recoveryIdentity);
    markStartupStep('namespace-derived');
    if (!isCurrent()) return 'superseded';
    apply({ recoveryNamespace: namespace, auth });
    latest = deps.latestDurableRecovery(namespace);
  } catch (error) {
    if (!isCurrent()) return 'superseded';
    const presentation = presentStartupFailure(error);
    if (presentation.kind === 'unauthorized' || presentation.kind === 'safety-conflict') {
      await deps.signOut().catch(() => undefined);
      if (!isCurrent()) return 'superseded';
      apply({ showSignIn: true });
    } else {
      apply({ startupFailure: presentation });
    }
    if (afterSignIn) throw error;
    return 'failed';
  }

  try {
    const runs = await runsListed;
    markStartupStep('runs-listed');
    if (!isCurrent()) return 'superseded';
    deps.reconcileRecoveryRecords(namespace, runs);
    apply({ runStates: buildRunStates(runs, deps.isNonterminalRunState), runStatesUnavailable: false });
    const stillRunning =
      latest !== undefined &&
      runs.some(
        (run) =>
          run.id === latest?.runId &&
          run.threadId === latest.threadId &&
          deps.isNonterminalRunState(run.state),
      );
    if (latest && stillRunning) apply(openThread(latest.threadId));
  } catch {
    if (!isCurrent()) return 'superseded';
    apply({ runStatesUnavailable: true });
    if (latest) apply(openThread(latest.threadId));
  }
  apply({ showSignIn: false, ready: true });
  return 'ready';
}

export const LAYOUT_PAINTED_MARK = 'tavrin:signed-in-layout';

/** A start-up step's time as a performance mark "tavrin:STEP", for profiling the launch. */
export function markStartupStep(step: string): void {
  if (typeof performance !== 'undefined') performance.mark?.(`tavrin:${step}`);
}

/**
 * Runs `then` in the first task after the next frame is painted (at once where there are no frames);
 * answers a function that cancels it.
 */
export function afterNextPaint(then: () => void): () => void {
  if (typeof requestAnimationFrame === 'undefined') {
    then();
    return () => {};
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The callback of the next frame runs before it is painted; a task queued from there runs after.
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/**
 * Marks, once per page, the first frame that showed the signed-in layout: for the performance
 * reporter and for make bench, which reads the mark in the desktop app and in a browser alike.
 */
export function markLayoutPainted(): void {
  if (typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
  if (performance.getEntriesByName?.(LAYOUT_PAINTED_MARK).length) return;
  markStartupStep('layout-committed');
  afterNextPaint(() => {
    if (!performance.getEntriesByName(LAYOUT_PAINTED_MARK).length) performance.mark(LAYOUT_PAINTED_MARK);
  });
}
