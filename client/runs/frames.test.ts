import { describe, expect, it } from 'vitest';
import { FRAME_MESSAGES, isRfc3339DateTime, validateCanonicalFrame } from './frames';

const R = 'run-1';
const T = 'thread-1';
const usage = { input: 10, output: 20, cacheRead: null, cacheWrite: 0, costUsd: 0.002 };

const heartbeat = { type: 'heartbeat', runId: R, threadId: T, afterSeq: 4 };
const streamError = {
  type: 'stream_error',
  code: 'upstream_reset',
  message: 'Stream reset',
  retryable: true,
  runId: R,
  threadId: T,
  afterSeq: 4,
};
const v1 = (type: string, data: unknown, extra: Record<string, unknown> = {}) => ({
  type,
  runId: R,
  threadId: T,
  seq: 1,
  schemaVersion: 1,
  idempotencyKey: 'key-1',
  data,
  createdAt: '2026-12-15T10:00:00.123Z',
  ...extra,
});
const short = (type: string, data: unknown, extra: Record<string, unknown> = {}) => ({
  type,
  runId: R,
  threadId: T,
  seq: 3,
  data,
  ...extra,
});
const accepted = {
  runId: R,
  threadId: T,
  messageSeq: 0,
  turnOrder: 2,
  state: 'queued',
  stateCategory: 'queued',
  reasonCode: 'accepted',
};
const stateChanged = {
  from: 'queued',
  state: 'running',
  stateCategory: 'running',
  reasonCode: 'execution_started',
};
const done = { type: 'done', threadId: T, model: 'sonnet', usage, turn: { user: 1, assistant: 2 } };

describe('validateCanonicalFrame accepts every valid form', () => {
  const valid: [string, unknown][] = [
    ['heartbeat', heartbeat],
    ['heartbeat at cursor 0', { ...heartbeat, afterSeq: 0 }],
    ['stream_error without requestId', streamError],
    ['stream_error with requestId null', { ...streamError, requestId: null }],
    ['stream_error with requestId text', { ...streamError, requestId: 'req-9' }],
    ['run.accepted, version 1', v1('run.accepted', accepted)],
    ['run.accepted, short form', short('run.accepted', accepted)],
    ['version 1 with idempotencyKey null', v1('run.accepted', accepted, { idempotencyKey: null })],
    [
      'version 1 with lower-case t and z',
      v1('run.accepted', accepted, { createdAt: '2026-12-15t10:00:00z' }),
    ],
    ['version 1 with offset zone', v1('run.accepted', accepted, { createdAt: '2024-02-29T23:59:59+05:30' })],
    ['state change', v1('run.state_changed', stateChanged)],
    [
      'state change to a waiting state with controlRequestId',
      v1('run.state_changed', {
        from: 'running',
        state: 'waiting_for_input',
        stateCategory: 'waiting',
        reasonCode: 'waiting_for_input',
        controlRequestId: 'ctl-1',
      }),
    ],
    [
      'state change with controlRequestId null',
      v1('run.state_changed', { ...stateChanged, controlRequestId: null }),
    ],
    [
      'state pair not checked',
      v1('run.state_changed', {
        ...stateChanged,
        from: 'succeeded',
        state: 'queued',
        stateCategory: 'queued',
      }),
    ],
    ['chat.session', short('chat.session', { type: 'session', threadId: T, model: 'sonnet' })],
    [
      'chat.tool_use_start with null input',
      short('chat.tool_use_start', {
        type: 'tool_use_start',
        callId: 'c1',
        name: 'memory_search',
        input: null,
      }),
    ],
    [
      'chat.tool_use_end',
      short('chat.tool_use_end', {
        type: 'tool_use_end',
        callId: 'c1',
        resultPreview: '[]',
        durationMs: 12.5,
        resultBytes: 2,
      }),
    ],
    ['chat.token with an extra key', short('chat.token', { type: 'token', delta: 'Hi', index: 0 })],
    [
      'chat.step_usage',
      short('chat.step_usage', { type: 'step_usage', step: 1, usage, cumulative: { input: 1, output: 2 } }),
    ],
    [
      'chat.quota_notice',
      short('chat.quota_notice', { type: 'quota_notice', level: 'warning', message: 'm', degraded: false }),
    ],
    ['chat.done', short('chat.done', done)],
    ['chat.error', short('chat.error', { type: 'error', message: 'boom' })],
  ];
  it.each(valid)('%s', (_name, frame) => {
    expect(validateCanonicalFrame(frame)).toMatchObject({ ok: true });
  });

  it('hands on what the consumer needs', () => {
    expect(validateCanonicalFrame({ ...streamError, requestId: null })).toEqual({
      ok: true,
      frame: {
        kind: 'stream-error',
        runId: R,
        threadId: T,
        afterSeq: 4,
        code: 'upstream_reset',
        message: 'Stream reset',
        retryable: true,
      },
    });
    expect(validateCanonicalFrame(v1('run.accepted', accepted))).toEqual({
      ok: true,
      frame: { kind: 'run-state', runId: R, threadId: T, seq: 1, state: 'queued', reasonCode: 'accepted' },
    });
    expect(validateCanonicalFrame(short('chat.done', done))).toEqual({
      ok: true,
      frame: { kind: 'chat', runId: R, threadId: T, seq: 3, event: done },
    });
  });
});

describe('validateCanonicalFrame refuses each broken rule with its own message', () => {
  const M = FRAME_MESSAGES;
  const invalid: [string, unknown, string][] = [
    ['null', null, M.malformed],
    ['an array', [heartbeat], M.malformed],
    ['no type', { runId: R }, M.malformed],
    ['non-text type', { ...heartbeat, type: 7 }, M.malformed],
    ['heartbeat with an extra key', { ...heartbeat, seq: 1 }, M.heartbeat],
    ['heartbeat without threadId', { type: 'heartbeat', runId: R, afterSeq: 0 }, M.heartbeat],
    ['heartbeat with negative afterSeq', { ...heartbeat, afterSeq: -1 }, M.heartbeat],
    ['heartbeat with fractional afterSeq', { ...heartbeat, afterSeq: 1.5 }, M.heartbeat],
    ['heartbeat with unsafe afterSeq', { ...heartbeat, afterSeq: 2 ** 53 }, M.heartbeat],
    ['stream_error with non-boolean retryable', { ...streamError, retryable: 'yes' }, M.streamError],
    ['stream_error with numeric requestId', { ...streamError, requestId: 5 }, M.streamError],
    ['stream_error with an extra key', { ...streamError, seq: 4 }, M.streamError],
    ['stream_error without code', { ...streamError, code: undefined }, M.streamError],
    [
      'unknown type',
      { ...short('chat.token', { type: 'token', delta: 'x' }), type: 'chat.unknown' },
      M.unrecognized,
    ],
    ['run type outside the list', short('run.deleted', {}), M.unrecognized],
    ['seq 0', short('chat.token', { type: 'token', delta: 'x' }, { seq: 0 }), M.envelope],
    ['fractional seq', short('chat.token', { type: 'token', delta: 'x' }, { seq: 2.5 }), M.envelope],
    ['empty runId', short('chat.token', { type: 'token', delta: 'x' }, { runId: '' }), M.envelope],
    ['empty threadId', short('chat.token', { type: 'token', delta: 'x' }, { threadId: '' }), M.envelope],
    ['data an array', short('chat.token', [{ type: 'token', delta: 'x' }]), M.envelope],
    [
      'short form with an extra key',
      short('chat.token', { type: 'token', delta: 'x' }, { createdAt: '2026-01-01T00:00:00Z' }),
      M.envelope,
    ],
    ['version 1 missing createdAt', { ...v1('run.accepted', accepted), createdAt: undefined }, M.envelope],
    ['schemaVersion 2', v1('run.accepted', accepted, { schemaVersion: 2 }), M.envelope],
    ['numeric idempotencyKey', v1('run.accepted', accepted, { idempotencyKey: 3 }), M.envelope],
    [
      '29 February of a common year',
      v1('run.accepted', accepted, { createdAt: '2025-02-29T10:00:00Z' }),
      M.envelope,
    ],
    ['a leap second', v1('run.accepted', accepted, { createdAt: '2026-12-31T23:59:60Z' }), M.envelope],
    ['acceptance for another run', v1('run.accepted', { ...accepted, runId: 'run-2' }), M.accepted],
    ['acceptance in state running', v1('run.accepted', { ...accepted, state: 'running' }), M.accepted],
    [
      'acceptance with another reason',
      v1('run.accepted', { ...accepted, reasonCode: 'execution_started' }),
      M.accepted,
    ],
    ['acceptance with negative turnOrder', v1('run.accepted', { ...accepted, turnOrder: -1 }), M.accepted],
    ['acceptance with an extra key', v1('run.accepted', { ...accepted, note: 'x' }), M.accepted],
    [
      'state change with a state category for a state',
      v1('run.state_changed', {
        ...stateChanged,
        state: 'waiting_for_input',
        stateCategory: 'waiting_for_input',
      }),
      M.stateChanged,
    ],
    [
      'state change whose category differs from its state',
      v1('run.state_changed', { ...stateChanged, stateCategory: 'queued' }),
      M.stateChanged,
    ],
    [
      'state change from an unknown state',
      v1('run.state_changed', { ...stateChanged, from: 'starting' }),
      M.stateChanged,
    ],
    [
      'state change with an unknown reason',
      v1('run.state_changed', { ...stateChanged, reasonCode: 'because' }),
      M.stateChanged,
    ],
    [
      'state change with numeric controlRequestId',
      v1('run.state_changed', { ...stateChanged, controlRequestId: 4 }),
      M.stateChanged,
    ],
    ['chat payload of another type', short('chat.token', { type: 'done', delta: 'x' }), M.chatMismatch],
    ['token without delta', short('chat.token', { type: 'token' }), M.chatMismatch],
    [
      'tool start without input',
      short('chat.tool_use_start', { type: 'tool_use_start', callId: 'c', name: 'n' }),
      M.chatMismatch,
    ],
    [
      'tool end with infinite duration',
      short('chat.tool_use_end', {
        type: 'tool_use_end',
        callId: 'c',
        resultPreview: '',
        durationMs: Infinity,
        resultBytes: 0,
      }),
      M.chatMismatch,
    ],
    [
      'step usage with fractional step',
      short('chat.step_usage', { type: 'step_usage', step: 1.5, usage, cumulative: usage }),
      M.chatMismatch,
    ],
    [
      'step usage with usage an array',
      short('chat.step_usage', { type: 'step_usage', step: 1, usage: [], cumulative: usage }),
      M.chatMismatch,
    ],
    [
      'usage with a text cost',
      short('chat.done', { ...done, usage: { ...usage, costUsd: '0.1' } }),
      M.chatMismatch,
    ],
    [
      'quota notice with level error',
      short('chat.quota_notice', { type: 'quota_notice', level: 'error', message: 'm', degraded: false }),
      M.chatMismatch,
    ],
    ['done whose turn is an array', short('chat.done', { ...done, turn: [1, 2] }), M.chatMismatch],
    [
      'done with fractional turn counts',
      short('chat.done', { ...done, turn: { user: 1, assistant: 0.5 } }),
      M.chatMismatch,
    ],
    ['session without model', short('chat.session', { type: 'session', threadId: T }), M.chatMismatch],
    ['error without message', short('chat.error', { type: 'error' }), M.chatMismatch],
  ];
  it.each(invalid)('%s', (_name, frame, message) => {
    expect(validateCanonicalFrame(frame)).toEqual({ ok: false, message });
  });
});

describe('isRfc3339DateTime', () => {
  it.each([
    ['2024-02-29T00:00:00Z', true],
    ['2000-02-29T00:00:00Z', true],
    ['1900-02-29T00:00:00Z', false],
    ['2026-04-31T00:00:00Z', false],
    ['2026-13-01T00:00:00Z', false],
    ['2026-00-10T00:00:00Z', false],
    ['2026-01-00T00:00:00Z', false],
    ['2026-01-01T24:00:00Z', false],
    ['2026-01-01T23:60:00Z', false],
    ['2026-01-01T00:00:00.5-23:59', true],
    ['2026-01-01T00:00:00+24:00', false],
    ['2026-01-01T00:00:00+01:60', false],
    ['2026-01-01T00:00:00.Z', false],
    ['2026-01-01 00:00:00Z', false],
    ['2026-01-01T00:00:00', false],
  ])('%s → %s', (text, expected) => {
    expect(isRfc3339DateTime(text)).toBe(expected);
  });
});
