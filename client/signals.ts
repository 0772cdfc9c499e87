/**
 * A signal that aborts as soon as any of the given signals does, with that signal's reason.
 *
 * The session's signal outlives thousands of requests, so combining must leave nothing behind on it
 * once a request is over: `AbortSignal.any` holds the combined signal only weakly, where a listener
 * added to each source would stay until the source itself aborts.
 */
export function combineSignals(...signals: (AbortSignal | null | undefined)[]): AbortSignal {
  const present = signals.filter((signal): signal is AbortSignal => signal != null);
  if (present.length === 1) return present[0]!;
  return AbortSignal.any(present);
}

/** A request timeout, optionally combined with the caller's own signal. */
export function timeoutSignal(ms: number, caller?: AbortSignal | null): AbortSignal {
  return combineSignals(AbortSignal.timeout(ms), caller);
}
