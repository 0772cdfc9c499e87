import { expectOk, readBody, segment, serviceRequest } from '../endpoints/request';
import { isObject, isText, listOf, optional, shape } from '../endpoints/validate';
import { readEventStream } from './event-stream';
import { isRunState, type ChatPayload, type RunRecord } from './types';

const RUNS_LIST_TIMEOUT_MS = 5000;
const RUN_CANCEL_TIMEOUT_MS = 10000;

const isRunRecord = shape<RunRecord>({
  id: isText,
  threadId: isText,
  state: isRunState,
  idempotencyKey: isText,
  selectedModel: optional(isText),
  requestedModel: optional(isText),
  updatedAt: isText,
});

export interface ChatAcceptance {
  runId: string;
  threadId: string;
  idempotencyKey: string;
}

export interface ChatSubmission {
  /** Present only when the service made the turn a durable run (all three headers present). */
  acceptance: ChatAcceptance | null;
  events: AsyncGenerator<unknown, void>;
}

function submitBody(payload: ChatPayload, idempotencyKey: string): string {
  return JSON.stringify({
    message: payload.message,
    model: payload.model,
    ...(payload.threadId !== undefined ? { threadId: payload.threadId } : {}),
    anonymous: payload.anonymous,
    idempotencyKey,
  });
}

/**
 * POST "/chat". The key travels in the header and the body so the service can recognise a retry of
 * the same turn. No timeout: a reply may stream for as long as it takes; the caller's signal cancels.
 */
export async function submitChat(
  payload: ChatPayload,
  idempotencyKey: string,
  signal?: AbortSignal,
): Promise<ChatSubmission> {
  const response = await serviceRequest('/chat', {
    method: 'POST',
    headers: { 'Idempotency-Key': idempotencyKey },
    rawJson: submitBody(payload, idempotencyKey),
    ...(signal ? { signal } : {}),
  });
  await expectOk(response, 'CHAT_SUBMIT_FAILED');
  const runId = response.headers.get('x-run-id');
  const threadId = response.headers.get('x-thread-id');
  const acceptedKey = response.headers.get('idempotency-key');
  const acceptance =
    runId && threadId && acceptedKey ? { runId, threadId, idempotencyKey: acceptedKey } : null;
  return { acceptance, events: readEventStream(response, signal) };
}

/** The limit is truncated and clamped to what the service accepts (1..500). */
function clampRunsLimit(limit: number): number {
  if (Number.isNaN(limit)) return 100;
  return Math.min(500, Math.max(1, Math.trunc(limit)));
}

/** GET "/runs": the service's newest runs; an answer that does not parse counts as none. */
export async function listRuns(limit = 100): Promise<RunRecord[]> {
  const response = await serviceRequest(`/runs?limit=${clampRunsLimit(limit)}`, {
    timeoutMs: RUNS_LIST_TIMEOUT_MS,
  });
  await expectOk(response, 'RUNS_LIST_FAILED');
  const body = await readBody(response);
  return isObject(body) ? listOf(body.runs, isRunRecord) : [];
}

/**
 * POST "/runs/{runId}/cancel": stops the run and answers it as it stands afterwards ("cancelled", or the
 * state it reached first when it ended by itself). Stopping a run again changes nothing.
 */
export async function cancelRun(runId: string): Promise<RunRecord> {
  const response = await serviceRequest(`/runs/${segment(runId)}/cancel`, {
    method: 'POST',
    timeoutMs: RUN_CANCEL_TIMEOUT_MS,
  });
  await expectOk(response, 'RUN_CANCEL_FAILED');
  const body = await readBody(response);
  const run = isObject(body) ? body.run : undefined;
  if (!isRunRecord(run)) throw new Error('The service answered the stop with an unreadable run.');
  return run;
}

/** GET "/runs/{runId}/events": every frame after `afterSeq`, then the run live until it ends. */
export async function* streamRunEvents(
  runId: string,
  afterSeq: number,
  signal?: AbortSignal,
): AsyncGenerator<unknown, void> {
  const response = await serviceRequest(`/runs/${segment(runId)}/events?after_seq=${afterSeq}`, {
    ...(signal ? { signal } : {}),
  });
  await expectOk(response, 'RUN_EVENTS_FAILED');
  yield* readEventStream(response, signal);
}

export interface SendChatOptions {
  model?: string;
  threadId?: string;
  anonymous?: boolean;
  idempotencyKey?: string;
  signal?: AbortSignal;
}

/** Posts a message and hands out the submit response's raw events without interpreting them. */
export async function* sendChatMessage(
  message: string,
  options: SendChatOptions = {},
): AsyncGenerator<unknown, void> {
  const payload: ChatPayload = {
    message,
    model: options.model ?? 'sonnet',
    ...(options.threadId !== undefined ? { threadId: options.threadId } : {}),
    anonymous: options.anonymous === true,
  };
  const key = options.idempotencyKey ?? globalThis.crypto.randomUUID();
  const submission = await submitChat(payload, key, options.signal);
  yield* submission.events;
}
