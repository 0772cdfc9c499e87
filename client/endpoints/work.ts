import { authFetchWithBearer, currentBearer } from '../session/auth';
import { serviceOrigin } from '../config';
import { errorFromResponse } from '../errors';
import { presentFailure, type FailureContext, type FailurePresentation } from '../failure';
import {
  expectOk,
  notAuthenticated,
  readBody,
  readObject,
  segment,
  serviceRequest,
  type Json,
} from './request';

export interface WorkThread {
  events: unknown[];
  usageSummary?: unknown;
  [key: string]: unknown;
}

export type InterruptResult = { ok: boolean; note?: unknown } | { ok: false; error: FailurePresentation };

const INTERRUPT_CONTEXT: FailureContext = { scope: 'work', operation: 'interrupt-work' };

/** The build's thread, or null when the service has none (404) or the answer holds no event list. */
export async function fetchWorkThread(buildId: string, signal?: AbortSignal): Promise<WorkThread | null> {
  const response = await serviceRequest(`/builds/${segment(buildId)}/thread`, { timeoutMs: 10000, signal });
  if (response.status === 404) {
    void response.body?.cancel().catch(() => undefined);
    return null;
  }
  await expectOk(response, 'WORK_THREAD_FAILED');
  const body = await readBody(response);
  if (typeof body !== 'object' || body === null) return null;
  const answer = body as Json;
  const thread = (answer.thread ?? answer) as Json | null;
  if (typeof thread !== 'object' || thread === null || !Array.isArray(thread.events)) return null;
  return (
    answer.usageSummary !== undefined ? { ...thread, usageSummary: answer.usageSummary } : thread
  ) as WorkThread;
}

/** Asks the build to stop; never fails, a refusal comes back as a presentation. */
export async function interruptWork(buildId: string): Promise<InterruptResult> {
  if (currentBearer() === null)
    return { ok: false, error: presentFailure(notAuthenticated(), INTERRUPT_CONTEXT) };
  try {
    const response = await serviceRequest(`/builds/${segment(buildId)}/interrupt`, {
      method: 'POST',
      timeoutMs: 5000,
    });
    if (!response.ok) {
      const error = await errorFromResponse(response, 'WORK_INTERRUPT_FAILED');
      return { ok: false, error: presentFailure(error, INTERRUPT_CONTEXT) };
    }
    const body = await readObject(response);
    return { ok: body.ok === true, note: body.note };
  } catch (error) {
    return { ok: false, error: presentFailure(error, INTERRUPT_CONTEXT) };
  }
}

/** Opens the build's live event stream; the work view reads the body. */
export async function openWorkEvents(buildId: string, signal?: AbortSignal): Promise<Response> {
  if (currentBearer() === null) throw notAuthenticated();
  const init: RequestInit = signal ? { signal } : {};
  const response = await authFetchWithBearer(`${serviceOrigin()}/builds/${segment(buildId)}/events`, init);
  return expectOk(response, 'WORK_EVENTS_FAILED');
}
