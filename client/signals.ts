/** A signal that aborts as soon as any of the given signals does, with that signal's reason. */
export function combineSignals(...signals: (AbortSignal | null | undefined)[]): AbortSignal {
  const present = signals.filter((signal): signal is AbortSignal => signal != null);
  if (present.length === 1) return present[0]!;
  const controller = new AbortController();
  const cleanups: (() => void)[] = [];
  const abortWith = (signal: AbortSignal) => {
    for (const cleanup of cleanups) cleanup();
    controller.abort(signal.reason);
  };
  for (const signal of present) {
    if (signal.aborted) {
      abortWith(signal);
      break;
    }
    const onAbort = () => abortWith(signal);
    signal.addEventListener('abort', onAbort, { once: true });
    cleanups.push(() => signal.removeEventListener('abort', onAbort));
  }
  return controller.signal;
}

/** A request timeout, optionally combined with the caller's own signal. */
export function timeoutSignal(ms: number, caller?: AbortSignal | null): AbortSignal {
  return combineSignals(AbortSignal.timeout(ms), caller);
}
