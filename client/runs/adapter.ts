import { ApiClientError } from '../errors';
import { replayStep, REPLAY_VIOLATION_CODE } from './replay';
import { streamRunEvents as defaultStreamRunEvents, submitChat as defaultSubmitChat } from './requests';
import {
  MAX_RECONNECT_ATTEMPTS,
  STREAM_SILENCE_LIMIT_MS,
  isApiClientErrorLike,
  isRetryableReplayFailure,
  reconnectDelay,
} from './retry';
import type {
  ChatPayload,
  RunAdapter,
  RunAdapterInput,
  RunReference,
  TurnAuthStamp,
  TurnEvent,
  UncheckedChatEvent,
} from './types';

export const RECONNECT_EXHAUSTED_CODE = 'RUN_EVENTS_RECONNECT_EXHAUSTED';
export const RECONNECT_EXHAUSTED_MESSAGE = 'Run event connection ended before a terminal state.';

/** What the adapter needs from the outside; tests replace the clock, the randomness or the requests. */
export interface RunAdapterDependencies {
  submitChat: typeof defaultSubmitChat;
  streamRunEvents: typeof defaultStreamRunEvents;
  random: () => number;
  sleep: (ms: number, signal?: AbortSignal) => Promise<void>;
  /** How long a run event connection may stay silent before it counts as lost. */
  silenceLimitMs: number;
}

const SILENT_CONNECTION: ReplayFailure = {
  message: 'Run event connection went silent',
  code: 'RUN_EVENTS_DISCONNECTED',
};

interface ReplayFailure {
  message: string;
  code: string;
  requestId?: string;
}

function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/**
 * One connection's own cancel signal, fired when nothing at all (not even a heartbeat) has arrived
 * for `limitMs`; the turn's signal cancels it too.
 */
function watchSilence(turnSignal: AbortSignal | undefined, limitMs: number) {
  const connection = new AbortController();
  let silent = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const heard = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      silent = true;
      connection.abort();
    }, limitMs);
  };
  heard();
  return {
    signal: turnSignal ? AbortSignal.any([turnSignal, connection.signal]) : connection.signal,
    heard,
    wentSilent: () => silent,
    stop: () => clearTimeout(timer),
  };
}

function describeFailure(error: unknown): ReplayFailure {
  if (isApiClientErrorLike(error)) {
    return {
      message: error.message,
      code: error.code ?? 'RUN_EVENTS_FAILED',
      ...(error.requestId !== undefined ? { requestId: error.requestId } : {}),
    };
  }
  const message = error instanceof Error ? error.message : 'Run event connection lost';
  return { message, code: 'RUN_EVENTS_DISCONNECTED' };
}

function textOr<T>(value: unknown, fallback: T): string | T {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

function isEventObject(value: unknown): value is UncheckedChatEvent {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof (value as { type?: unknown }).type === 'string'
  );
}

async function drainQuietly(events: AsyncIterable<unknown>): Promise<void> {
  try {
    for await (const _ of events) {
      // The durable reply comes from the run event stream; this body only has to be released.
    }
  } catch {
    // Ignored: the turn no longer depends on this body.
  }
}

export function createRunAdapter(overrides: Partial<RunAdapterDependencies> = {}): RunAdapter {
  const deps: RunAdapterDependencies = {
    submitChat: defaultSubmitChat,
    streamRunEvents: defaultStreamRunEvents,
    random: Math.random,
    sleep: abortableSleep,
    silenceLimitMs: STREAM_SILENCE_LIMIT_MS,
    ...overrides,
  };

  async function* events(input: RunAdapterInput): AsyncGenerator<TurnEvent, void> {
    const { payload, idempotencyKey, signal } = input;
    const auth: TurnAuthStamp = Object.freeze({
      generation: input.auth.generation,
      sessionIdentity: input.auth.sessionIdentity,
    });
    let ref: RunReference | undefined = input.reference;

    if (!ref?.runId || ref.durability !== 'durable') {
      const submission = await deps.submitChat(payload, idempotencyKey, signal);
      const acceptance = submission.acceptance;
      if (!acceptance || payload.anonymous) {
        yield* transientEvents(submission.events, payload, idempotencyKey, auth);
        return;
      }
      if (acceptance.idempotencyKey !== idempotencyKey) {
        void drainQuietly(submission.events);
        throw new ApiClientError('Server returned a different idempotency key', {
          code: 'IDEMPOTENCY_KEY_MISMATCH',
        });
      }
      ref = {
        runId: acceptance.runId,
        threadId: acceptance.threadId,
        cursor: 0,
        idempotencyKey,
        durability: 'durable',
        transport: 'durable-run-events',
      };
      void drainQuietly(submission.events);
    }
    yield { type: 'accepted', auth, reference: { ...ref }, model: payload.model };
    yield* replay(ref as RunReference & { runId: string }, auth, signal);
  }

  async function* transientEvents(
    source: AsyncIterable<unknown>,
    payload: ChatPayload,
    idempotencyKey: string,
    auth: TurnAuthStamp,
  ): AsyncGenerator<TurnEvent, void> {
    let ref: RunReference | undefined;
    for await (const raw of source) {
      if (!isEventObject(raw)) continue;
      if (raw.type === 'session') {
        // These events are not validated: a missing field falls back to what the turn was sent with,
        // and a session that names no conversation at all accepts nothing.
        const threadId = textOr(raw.threadId, payload.threadId);
        if (threadId === undefined) continue;
        ref = { threadId, idempotencyKey, durability: 'transient', transport: 'legacy-sse' };
        yield { type: 'accepted', auth, reference: { ...ref }, model: textOr(raw.model, payload.model) };
      } else if (raw.type === 'error') {
        yield {
          type: 'provider-error',
          auth,
          message: String(raw.message),
          ...(ref ? { reference: { ...ref } } : {}),
        };
        return;
      } else {
        yield { type: 'activity', auth, event: raw, ...(ref ? { reference: { ...ref } } : {}) };
      }
    }
  }

  async function* replay(
    initial: RunReference & { runId: string },
    auth: TurnAuthStamp,
    signal: AbortSignal | undefined,
  ): AsyncGenerator<TurnEvent, void> {
    const lineage = { runId: initial.runId, threadId: initial.threadId };
    let ref: RunReference = { ...initial, cursor: Math.max(0, initial.cursor ?? 0) };
    let cursor = ref.cursor ?? 0;
    let attempts = 0;
    const advance = (seq: number) => {
      cursor = Math.max(cursor, seq);
      ref = { ...ref, cursor };
    };
    const failWith = (failure: ReplayFailure): TurnEvent => ({
      type: 'provider-error',
      auth,
      ...failure,
      reference: { ...ref },
    });

    while (!signal?.aborted) {
      let lastFailure: ReplayFailure | null = null;
      const liveness = watchSilence(signal, deps.silenceLimitMs);
      try {
        for await (const raw of deps.streamRunEvents(lineage.runId, cursor, liveness.signal)) {
          liveness.heard();
          const outcome = replayStep(raw, cursor, lineage);
          if (outcome.kind === 'violation') {
            yield failWith({ message: outcome.message, code: REPLAY_VIOLATION_CODE });
            return;
          }
          if (outcome.kind === 'heartbeat') {
            yield { type: 'heartbeat', auth, reference: { ...ref } };
          } else if (outcome.kind === 'stream-error') {
            const failure = {
              message: outcome.message,
              code: outcome.code,
              ...(outcome.requestId !== undefined ? { requestId: outcome.requestId } : {}),
            };
            if (!outcome.retryable) {
              yield failWith(failure);
              return;
            }
            lastFailure = failure;
            break;
          } else if (outcome.kind === 'run-state') {
            advance(outcome.cursor);
            yield {
              type: 'run-state',
              auth,
              reference: { ...ref },
              state: outcome.state,
              reasonCode: outcome.reasonCode,
            };
            if (outcome.terminal) return;
          } else if (outcome.kind === 'silent') {
            advance(outcome.cursor);
          } else if (outcome.kind === 'chat-error') {
            advance(outcome.cursor);
            yield { type: 'provider-error', auth, message: outcome.message, reference: { ...ref } };
            return;
          } else if (outcome.kind === 'activity') {
            advance(outcome.cursor);
            yield { type: 'activity', auth, event: outcome.event, reference: { ...ref } };
          }
          // A duplicate was applied before: nothing to do.
        }
      } catch (error) {
        if (signal?.aborted) throw error;
        if (liveness.wentSilent()) lastFailure = SILENT_CONNECTION;
        else if (!isRetryableReplayFailure(error)) throw error;
        else lastFailure = describeFailure(error);
      } finally {
        liveness.stop();
      }
      // A connection that fell silent and then simply ended was lost just the same.
      if (!lastFailure && liveness.wentSilent()) lastFailure = SILENT_CONNECTION;

      if (attempts >= MAX_RECONNECT_ATTEMPTS) {
        yield failWith(
          lastFailure ?? { message: RECONNECT_EXHAUSTED_MESSAGE, code: RECONNECT_EXHAUSTED_CODE },
        );
        return;
      }
      attempts += 1;
      yield { type: 'reconnecting', auth, reference: { ...ref }, attempt: attempts };
      await deps.sleep(reconnectDelay(attempts, deps.random), signal);
    }
  }

  return { events };
}

/** The run adapter the application uses. */
export const defaultRunAdapter: RunAdapter = createRunAdapter();

/** The default adapter's sequence of turn events for one turn. */
export const events: RunAdapter['events'] = (input) => defaultRunAdapter.events(input);
