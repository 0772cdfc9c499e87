import { authFetch, currentBearer } from '../session/auth';
import { serviceOrigin } from '../config';
import { errorFromResponse } from '../errors';
import { timeoutSignal } from '../signals';
import { readEventStream } from './event-stream';
import type { ChatPayload, RunRecord } from './types';

const RUNS_LIST_TIMEOUT_MS = 5000;

function bearerHeaders(extra: Record<string, string> = {}): Headers {
  const bearer = currentBearer();
  if (bearer === null) throw new Error('Not authenticated');
  return new Headers({ ...extra, Authorization: `Bearer ${bearer}` });
}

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
  const headers = bearerHeaders({ 'Content-Type': 'application/json', 'Idempotency-Key': idempotencyKey });
  const response = await authFetch(`${serviceOrigin()}/chat`, {
    method: 'POST',
    headers,
    body: submitBody(payload, idempotencyKey),
    ...(signal ? { signal } : {}),
  });
  if (!response.ok) throw await errorFromResponse(response, 'CHAT_SUBMIT_FAILED');
  const runId = response.headers.get('x-run-id');
  const threadId = response.headers.get('x-thread-id');
  const acceptedKey = response.headers.get('idempotency-key');
  const acceptance =
    runId && threadId && acceptedKey ? { runId, threadId, idempotencyKey: acceptedKey } : null;
  return { acceptance, events: readEventStream(response, signal) };
}

/** The limit is truncated and clamped to what the service accepts (1..500). */
export function clampRunsLimit(limit: number): number {
  if (Number.isNaN(limit)) return 100;
  return Math.min(500, Math.max(1, Math.trunc(limit)));
}

/** GET "/runs": the service's newest runs. */
export async function listRuns(limit = 100): Promise<RunRecord[]> {
  const headers = bearerHeaders();
  const response = await authFetch(`${serviceOrigin()}/runs?limit=${clampRunsLimit(limit)}`, {
    headers,
    signal: timeoutSignal(RUNS_LIST_TIMEOUT_MS),
  });
  if (!response.ok) throw await errorFromResponse(response, 'RUNS_LIST_FAILED');
  const body = (await response.json()) as { runs?: unknown } | null;
  return Array.isArray(body?.runs) ? (body.runs as RunRecord[]) : [];
}

/** GET "/runs/{runId}/events": every frame after `afterSeq`, then the run live until it ends. */
export async function* streamRunEvents(
  runId: string,
  afterSeq: number,
  signal?: AbortSignal,
): AsyncGenerator<unknown, void> {
  const headers = bearerHeaders();
  const address = `${serviceOrigin()}/runs/${encodeURIComponent(runId)}/events?after_seq=${afterSeq}`;
  const response = await authFetch(address, { headers, ...(signal ? { signal } : {}) });
  if (!response.ok) throw await errorFromResponse(response, 'RUN_EVENTS_FAILED');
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
