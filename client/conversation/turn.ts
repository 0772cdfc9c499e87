import type { AuthStamp } from '../session/auth';

export type TimerKind = 'waiting' | 'usage-reconciliation';

interface TurnTimer {
  kind: TimerKind;
  handle: ReturnType<typeof setTimeout>;
}

/**
 * The one turn of a conversation that may change its rows. Everything it schedules belongs to it and
 * goes with it when it is retired.
 */
export class ActiveTurn {
  readonly controller = new AbortController();
  private readonly timers = new Set<TurnTimer>();
  retired = false;
  settled = false;

  constructor(
    readonly turnId: string,
    readonly stamp: AuthStamp,
    private readonly onIdle: (turn: ActiveTurn) => void,
  ) {}

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  startTimer(kind: TimerKind, ms: number, fire: () => void | Promise<void>): void {
    const timer: TurnTimer = {
      kind,
      handle: setTimeout(() => {
        void (async () => {
          try {
            await fire();
          } finally {
            this.timers.delete(timer);
            if (this.settled && this.timers.size === 0) this.onIdle(this);
          }
        })();
      }, ms),
    };
    this.timers.add(timer);
  }

  clearTimers(kind?: TimerKind): void {
    for (const timer of [...this.timers]) {
      if (kind !== undefined && timer.kind !== kind) continue;
      clearTimeout(timer.handle);
      this.timers.delete(timer);
    }
  }

  get hasTimers(): boolean {
    return this.timers.size > 0;
  }
}
