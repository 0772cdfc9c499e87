import { describe, expect, it } from 'vitest';
import { ApiClientError } from '../errors';
import { FRAME_MESSAGES } from './frames';
import { REPLAY_MESSAGES, isRetryableStreamErrorFrame, replayStep } from './replay';
import { isRetryableReplayFailure, reconnectDelay } from './retry';

const lineage = { runId: 'run-1', threadId: 'thread-1' };
const token = (seq: number, delta = 'x', over: Record<string, unknown> = {}) => ({
  type: 'chat.token',
  runId: 'run-1',
  threadId: 'thread-1',
  seq,
  data: { type: 'token', delta },
  ...over,
});
const state = (seq: number, to: string, category = to) => ({
  type: 'run.state_changed',
  runId: 'run-1',
  threadId: 'thread-1',
  seq,
  data: { from: 'running', state: to, stateCategory: category, reasonCode: 'execution_completed' },
});
const chat = (seq: number, data: Record<string, unknown>) => ({
  type: `chat.${String(data.type)}`,
  runId: 'run-1',
  threadId: 'thread-1',
  seq,
  data,
});
const usage = { input: 1, output: 2 };

describe('replayStep over cursor situations', () => {
  const cases: [string, unknown, number, unknown][] = [
    [
      'next seq applies and advances',
      token(6, 'a'),
      5,
      { kind: 'activity', cursor: 6, event: { type: 'token', delta: 'a' } },
    ],
    ['seq 3 after cursor 5 is a replayed duplicate', token(3), 5, { kind: 'duplicate' }],
    ['seq equal to the cursor is a duplicate', token(5), 5, { kind: 'duplicate' }],
    ['seq 7 after cursor 5 is a gap', token(7), 5, { kind: 'violation', message: REPLAY_MESSAGES.gap }],
    [
      'frame of another run',
      token(6, 'x', { runId: 'run-2' }),
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.lineage },
    ],
    [
      'frame of another thread',
      token(6, 'x', { threadId: 'thread-2' }),
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.lineage },
    ],
    [
      'malformed frame',
      token(6, 'x', { seq: -1 }),
      5,
      { kind: 'violation', message: FRAME_MESSAGES.envelope },
    ],
    ['heartbeat at the cursor', { type: 'heartbeat', ...lineage, afterSeq: 5 }, 5, { kind: 'heartbeat' }],
    [
      'heartbeat behind the cursor',
      { type: 'heartbeat', ...lineage, afterSeq: 4 },
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.heartbeat },
    ],
    [
      'heartbeat ahead of the cursor',
      { type: 'heartbeat', ...lineage, afterSeq: 6 },
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.heartbeat },
    ],
    [
      'stream error at the cursor',
      {
        type: 'stream_error',
        ...lineage,
        afterSeq: 5,
        code: 'reset',
        message: 'm',
        retryable: true,
        requestId: 'r',
      },
      5,
      { kind: 'stream-error', code: 'reset', message: 'm', retryable: true, requestId: 'r' },
    ],
    [
      'stream error off the cursor',
      { type: 'stream_error', ...lineage, afterSeq: 2, code: 'reset', message: 'm', retryable: true },
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.streamError },
    ],
    [
      'running is not terminal',
      state(6, 'running'),
      5,
      { kind: 'run-state', cursor: 6, state: 'running', reasonCode: 'execution_completed', terminal: false },
    ],
    [
      'succeeded is terminal',
      state(6, 'succeeded'),
      5,
      { kind: 'run-state', cursor: 6, state: 'succeeded', reasonCode: 'execution_completed', terminal: true },
    ],
    [
      'cancelled is terminal',
      state(6, 'cancelled'),
      5,
      { kind: 'run-state', cursor: 6, state: 'cancelled', reasonCode: 'execution_completed', terminal: true },
    ],
    [
      'session applies silently',
      chat(6, { type: 'session', threadId: 'thread-1', model: 'm' }),
      5,
      { kind: 'silent', cursor: 6 },
    ],
    [
      'session of another conversation',
      chat(6, { type: 'session', threadId: 'thread-9', model: 'm' }),
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.completion },
    ],
    [
      'done of another conversation',
      chat(6, { type: 'done', threadId: 'thread-9', model: 'm', usage, turn: { user: 1, assistant: 2 } }),
      5,
      { kind: 'violation', message: REPLAY_MESSAGES.completion },
    ],
    [
      'chat error ends the turn',
      chat(6, { type: 'error', message: 'bad' }),
      5,
      { kind: 'chat-error', cursor: 6, message: 'bad' },
    ],
  ];
  it.each(cases)('%s', (_name, frame, cursor, outcome) => {
    expect(replayStep(frame, cursor, lineage)).toEqual(outcome);
  });
});

describe('reconnectDelay', () => {
  it.each([
    [1, 0, 188],
    [1, 0.5, 250],
    [2, 0.5, 500],
    [3, 0.5, 1000],
    [4, 0.5, 2000],
    [4, 0.999999, 2500],
    [6, 0.5, 4000],
    [9, 0, 3000],
  ])('attempt %i with r=%f waits %i ms', (attempt, r, ms) => {
    expect(reconnectDelay(attempt, () => r)).toBe(ms);
  });
});

describe('retry classification of thrown errors', () => {
  const abort = Object.assign(new Error('aborted'), { name: 'AbortError' });
  const api = (status: number | undefined, code?: string) =>
    new ApiClientError('x', { ...(status !== undefined ? { status } : {}), ...(code ? { code } : {}) });
  it.each([
    ['a cancellation', abort, false],
    ['a network failure', new TypeError('fetch failed'), true],
    ['a plain "Not authenticated"', new Error('Not authenticated'), true],
    ['a thrown non-error', 'boom', true],
    ['401', api(401, 'unauthorized'), false],
    ['403', api(403), false],
    ['404', api(404), false],
    ['409', api(409), false],
    ['a malformed frame', api(undefined, 'SSE_FRAME_MALFORMED_SAFETY_CONFLICT'), false],
    ['a session check failure', api(undefined, 'AUTH_GENERATION_SAFETY_CONFLICT'), false],
    ['a not_found code on a 500', api(500, 'run_not_found'), false],
    ['an idempotency code', api(500, 'IDEMPOTENCY_KEY_MISMATCH'), false],
    ['a conflict code', api(503, 'lease_conflict'), false],
    ['408', api(408), true],
    ['429', api(429, 'rate_limited'), true],
    ['500', api(500, 'HTTP_500'), true],
    ['503', api(503), true],
    ['no status', api(undefined, 'RUN_EVENTS_FAILED'), true],
    ['400', api(400, 'invalid_request'), false],
    [
      'a copy from another module instance',
      Object.assign(new Error('x'), { name: 'ApiClientError', status: 404 }),
      false,
    ],
  ])('%s', (_name, error, retryable) => {
    expect(isRetryableReplayFailure(error)).toBe(retryable);
  });
});

describe('retry classification of stream error frames', () => {
  it.each([
    ['retryable, neutral code', 'upstream_reset', true, true],
    ['retryable, conflict code', 'lease_conflict', true, false],
    ['retryable, auth code', 'AUTH_EXPIRED', true, false],
    ['retryable, unauthorized', 'unauthorized', true, false],
    ['retryable, forbidden', 'Forbidden', true, false],
    ['retryable, not_found', 'run_not_found', true, false],
    ['retryable, idempotency', 'idempotency_conflict', true, false],
    ['retryable, safety', 'x_safety', true, false],
    ['not retryable, neutral code', 'upstream_reset', false, false],
  ])('%s', (_name, code, flag, expected) => {
    expect(isRetryableStreamErrorFrame({ code, retryable: flag })).toBe(expected);
  });
});
