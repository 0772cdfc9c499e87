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
  /** Ends reading the reply without retiring the turn: a stop that the service could not carry out. */
  private readonly readController = new AbortController();
  private readonly timers = new Set<TurnTimer>();
  retired = false;
  settled = false;
  /** The user asked to stop the reply; the run is cancelled as soon as it is known. */
  stopRequested = false;
  /** The durable run answering the turn, once accepted. */
  runId: string | undefined;

  constructor(
    readonly turnId: string,
    readonly stamp: AuthStamp,
    private readonly onIdle: (turn: ActiveTurn) => void,
  ) {
    this.controller.signal.addEventListener('abort', () => this.readController.abort(), { once: true });
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  /** Cancels reading the reply: the turn's own signal, or a stop carried out here. */
  get readSignal(): AbortSignal {
    return this.readController.signal;
  }

  stopReading(): void {
    this.readController.abort();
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
