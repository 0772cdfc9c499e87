// The build card's state and the rules that move it, as a reducer over plain records. The card's
// hook only opens streams, runs the clock and sends requests; every decision is made here.
import { ApiClientError } from '../errors';
import { presentFailure, type FailurePresentation } from '../failure';
import type { InterruptResult } from '../endpoints/work';
import {
  readTraceEvent,
  readWorkStatus,
  type AgentThread,
  type TraceEvent,
  type WorkFrame,
  type WorkStatus,
} from './types';

/** 'gone': the service has no such build (any more); asking again cannot help. */
export type StreamConn = 'connecting' | 'open' | 'ended' | 'failed' | 'gone';
export type InterruptState = 'idle' | 'sending' | 'sent' | 'failed';
export type ThreadState = 'idle' | 'loading' | 'empty' | 'loaded' | 'error';

/** A running build whose last frame is older than this is no longer shown as confirmed. */
const STALE_AFTER_MS = 300000;

export interface BuildCardState {
  /** The last confirmed status; kept across reconnects. */
  status: WorkStatus | null;
  trace: TraceEvent[];
  conn: StreamConn;
  streamFailure: FailurePresentation | null;
  /** Grows with each reconnect; a change restarts the stream. */
  epoch: number;
  now: number;
  connectedAt: number;
  lastFrameAt: number;
  /** Whether a status arrived on the current stream. */
  statusOnStream: boolean;
  expanded: boolean;
  userToggled: boolean;
  interruptState: InterruptState;
  interruptible: boolean;
  interruptFailure: FailurePresentation | null;
  threadOpen: boolean;
  threadState: ThreadState;
  thread: AgentThread | null;
  threadFailure: FailurePresentation | null;
}

export type BuildCardAction =
  | { type: 'stream-opened'; at: number }
  | { type: 'frame'; frame: WorkFrame; at: number }
  | { type: 'stream-ended' }
  | { type: 'stream-failed'; error: unknown }
  | { type: 'tick'; at: number }
  | { type: 'toggle-expanded' }
  | { type: 'reconnect' }
  | { type: 'interrupt-sending' }
  | { type: 'interrupt-settled'; result: InterruptResult }
  | { type: 'toggle-thread' }
  | { type: 'thread-read'; thread: AgentThread | null }
  | { type: 'thread-failed'; error: unknown };

export function initialBuildCardState(at: number): BuildCardState {
  return {
    status: null,
    trace: [],
    conn: 'connecting',
    streamFailure: null,
    epoch: 0,
    now: at,
    connectedAt: at,
    lastFrameAt: at,
    statusOnStream: false,
    expanded: true,
    userToggled: false,
    interruptState: 'idle',
    interruptible: false,
    interruptFailure: null,
    threadOpen: false,
    threadState: 'idle',
    thread: null,
    threadFailure: null,
  };
}

export const isRunning = (state: Pick<BuildCardState, 'status'>): boolean =>
  state.status?.status === 'running';
export const isLive = (state: Pick<BuildCardState, 'status' | 'conn'>): boolean =>
  isRunning(state) && state.conn === 'open';
export const isFinished = (state: Pick<BuildCardState, 'status'>): boolean =>
  state.status !== null && state.status.status !== 'running';

/** Running work whose stream is gone, or has been silent for more than five minutes. */
export function isStale(state: Pick<BuildCardState, 'status' | 'conn' | 'now' | 'lastFrameAt'>): boolean {
  if (!isRunning(state)) return false;
  return state.conn === 'ended' || state.conn === 'failed' || state.now - state.lastFrameAt > STALE_AFTER_MS;
}

function workFailure(
  message: string,
  code: string,
  operation: 'stream-work' | 'interrupt-work' | 'read-work',
) {
  return presentFailure(new ApiClientError(message, { code }), { scope: 'work', operation });
}

/** Shown when the stream ended without ever saying what state the work is in. */
const noStatusFailure = () =>
  workFailure('Execution provider returned no work status', 'WORK_STATUS_UNAVAILABLE', 'stream-work');

/**
 * The service answered that it has no such build. A build that was running when the service stopped
 * is not followed again by retrying, so the card says it ended instead of offering Retry for ever.
 */
function buildGoneFailure(): FailurePresentation {
  return {
    kind: 'failed',
    whatHappened: 'This build has ended and its details are no longer available.',
    retryable: false,
    nextStep:
      'It stopped when the service restarted. Ask for the work again in the conversation to start a new build.',
    diagnostics: { rawCode: 'WORK_NOT_FOUND', status: 404, rawMessage: 'Build not found' },
  };
}

/** Automatic reconnects of a running build whose stream dropped, before the card waits for a click. */
export const AUTO_RECONNECTS = 5;

/** The wait before automatic reconnect number `attempt` (from 0): 1 s, 2 s, 4 s, ... at most 15 s. */
export function reconnectDelayMs(attempt: number): number {
  return Math.min(15000, 1000 * 2 ** attempt);
}

/** Shown as the whole card when the stream failed before anything arrived and no reason is known. */
export const providerUnavailableFailure = () =>
  workFailure('Execution provider unavailable', 'WORK_PROVIDER_UNAVAILABLE', 'stream-work');

const interruptRejectedFailure = () =>
  workFailure('Interrupt was not accepted', 'WORK_INTERRUPT_REJECTED', 'interrupt-work');

/** The footer's block for work that failed, with the work's own words. */
export const workErrorFailure = (message: string) => workFailure(message, 'WORK_FAILED', 'read-work');

export function renderFailure(buildId: string): FailurePresentation {
  return presentFailure(
    new ApiClientError('Build card failed to render', {
      code: 'WORK_VIEW_RENDER_FAILED',
      requestId: buildId,
    }),
    { scope: 'work', operation: 'read-work' },
  );
}

function applyFrame(state: BuildCardState, frame: WorkFrame, at: number): BuildCardState {
  const next: BuildCardState = {
    ...state,
    lastFrameAt: at,
    conn: state.conn === 'connecting' ? 'open' : state.conn,
  };
  if (frame.type === 'status') {
    const status = readWorkStatus(frame.status);
    if (!status) return next;
    const finishedNow = status.status !== 'running';
    return {
      ...next,
      status,
      statusOnStream: true,
      interruptible: status.status === 'running',
      // A card closes by itself when the work finishes, unless the user has opened or closed it.
      expanded: finishedNow && !isFinished(state) && !state.userToggled ? false : state.expanded,
    };
  }
  if (frame.type === 'trace') {
    const event = readTraceEvent(frame.event);
    return event ? { ...next, trace: [...state.trace, event] } : next;
  }
  return next;
}

export function buildCardReducer(state: BuildCardState, action: BuildCardAction): BuildCardState {
  switch (action.type) {
    case 'stream-opened':
      return {
        ...state,
        trace: [],
        conn: 'connecting',
        streamFailure: null,
        interruptible: false,
        statusOnStream: false,
        connectedAt: action.at,
        lastFrameAt: action.at,
        now: action.at,
      };
    case 'frame':
      return applyFrame(state, action.frame, action.at);
    case 'stream-ended':
      return state.statusOnStream
        ? { ...state, interruptible: false, conn: 'ended' }
        : { ...state, interruptible: false, conn: 'failed', streamFailure: noStatusFailure() };
    case 'stream-failed':
      if (action.error instanceof ApiClientError && action.error.status === 404)
        return { ...state, interruptible: false, conn: 'gone', streamFailure: buildGoneFailure() };
      return {
        ...state,
        interruptible: false,
        conn: 'failed',
        streamFailure: presentFailure(action.error, { scope: 'work', operation: 'stream-work' }),
      };
    case 'tick':
      return { ...state, now: action.at };
    case 'toggle-expanded':
      return { ...state, expanded: !state.expanded, userToggled: true };
    case 'reconnect':
      return { ...state, interruptState: 'idle', interruptFailure: null, epoch: state.epoch + 1 };
    case 'interrupt-sending':
      return { ...state, interruptState: 'sending', interruptible: false, interruptFailure: null };
    case 'interrupt-settled': {
      const { result } = action;
      const failure = 'error' in result ? result.error : result.ok ? null : interruptRejectedFailure();
      return { ...state, interruptFailure: failure, interruptState: result.ok ? 'sent' : 'failed' };
    }
    case 'toggle-thread': {
      const threadOpen = !state.threadOpen;
      return threadOpen && state.threadState === 'idle'
        ? { ...state, threadOpen, threadState: 'loading', threadFailure: null }
        : { ...state, threadOpen };
    }
    case 'thread-read':
      return action.thread
        ? { ...state, thread: action.thread, threadState: 'loaded' }
        : { ...state, threadState: 'empty' };
    case 'thread-failed':
      return {
        ...state,
        threadState: 'error',
        threadFailure: presentFailure(action.error, { scope: 'work', operation: 'read-work' }),
      };
  }
}

export type PillTone = 'neutral' | 'accent' | 'success' | 'error';

export interface PillLook {
  text: string;
  tone: PillTone;
  /** Read out as a status when it changes. */
  announced: boolean;
  pulsing: boolean;
}

/** What the status pill says for the last confirmed status and the stream's state. */
export function statusPill(status: WorkStatus | null, conn: StreamConn): PillLook {
  const look = (text: string, tone: PillTone, announced = false): PillLook => ({
    text,
    tone,
    announced,
    pulsing: false,
  });
  if (!status)
    return conn === 'failed' || conn === 'gone'
      ? look('unavailable', 'error', true)
      : look('waiting for status', 'neutral', true);
  if (status.status === 'running') {
    if (conn === 'gone') return look('ended', 'error', true);
    if (conn === 'ended' || conn === 'failed')
      return look('disconnected · last reported running', 'neutral', true);
    return { ...look('running', 'accent'), pulsing: true };
  }
  if (status.status === 'shipped') return look('shipped', 'success');
  if (status.status === 'noop') return look('no changes', 'neutral');
  if (status.status === 'error') return look('failed', 'error');
  return look(status.status, 'neutral');
}

/** The trace feed's text when it has no events yet. */
export function emptyTraceText(status: WorkStatus | null): string {
  if (!status) return 'Waiting for confirmed work status…';
  return status.status === 'running'
    ? 'Work is running; no trace events yet.'
    : 'No trace events were recorded.';
}

/**
 * The trace rows' keys: an event's own identity "{tickId}:{seq}" when it has both parts, else its
 * place in the trace. An identity seen twice falls back to the place, so no row hides another.
 */
export function traceKeys(trace: readonly TraceEvent[]): string[] {
  const seen = new Set<string>();
  return trace.map((event, index) => {
    const own = event.tickId !== undefined && event.seq !== undefined ? `${event.tickId}:${event.seq}` : null;
    const key = own !== null && !seen.has(own) ? own : `#${index}`;
    seen.add(key);
    return key;
  });
}
