import { describe, expect, it } from 'vitest';
import { ApiClientError, errorDiagnostics, errorFromResponse, type FailedResponse } from './errors';

function response(status: number, body: string, headers: Record<string, string> = {}): Response {
  return new Response(status === 204 ? null : body, { status, headers });
}

describe('errorFromResponse', () => {
  const json = (value: unknown) => JSON.stringify(value);
  it.each([
    {
      name: 'plain text 500',
      response: response(500, 'upstream exploded'),
      fallback: 'CHAT_SUBMIT_FAILED',
      expected: {
        status: 500,
        code: 'HTTP_500',
        message: 'upstream exploded',
        payload: { message: 'upstream exploded' },
      },
    },
    {
      name: 'nested error object',
      response: response(409, json({ error: { code: 'idempotency_conflict', message: 'Key reused' } })),
      fallback: 'CHAT_SUBMIT_FAILED',
      expected: { status: 409, code: 'idempotency_conflict', message: 'Key reused' },
    },
    {
      name: 'empty body',
      response: response(404, ''),
      fallback: 'SESSION_HISTORY_FAILED',
      expected: { status: 404, code: 'HTTP_404', message: 'SESSION_HISTORY_FAILED', payload: undefined },
    },
    {
      name: 'top-level code wins over nested code',
      response: response(400, json({ code: 'top', error: { code: 'nested', message: 'm' } })),
      fallback: 'F',
      expected: { code: 'top', message: 'm' },
    },
    {
      name: 'text error wins over message',
      response: response(400, json({ error: 'from error', message: 'from message' })),
      fallback: 'F',
      expected: { code: 'HTTP_400', message: 'from error' },
    },
    {
      name: 'message when error is not text',
      response: response(400, json({ error: { message: 'nested' }, message: 'top' })),
      fallback: 'F',
      expected: { message: 'top' },
    },
    {
      name: 'non-text code is ignored',
      response: response(422, json({ code: 7, error: { code: 'real' } })),
      fallback: 'F',
      expected: { code: 'real', message: 'F' },
    },
    {
      name: 'JSON that is not an object',
      response: response(500, json(['a'])),
      fallback: 'RUNS_LIST_FAILED',
      expected: { code: 'HTTP_500', message: 'RUNS_LIST_FAILED', payload: ['a'] },
    },
  ])('$name', async ({ response, fallback, expected }) => {
    const error = await errorFromResponse(response, fallback);
    expect(error).toBeInstanceOf(ApiClientError);
    expect(error.name).toBe('ApiClientError');
    const { payload, ...fields } = expected as typeof expected & { payload?: unknown };
    expect(error).toMatchObject(fields);
    if ('payload' in expected) expect(error.payload).toEqual(payload);
  });

  it.each([
    [{ 'x-request-id': 'a', 'request-id': 'b', 'x-correlation-id': 'c' }, 'a'],
    [{ 'request-id': 'b', 'x-correlation-id': 'c' }, 'b'],
    [{ 'X-Correlation-ID': 'c' }, 'c'],
    [{}, undefined],
  ])('takes the request id from %j', async (headers, requestId) => {
    const error = await errorFromResponse(response(500, '', headers), 'F');
    expect(error.requestId).toBe(requestId);
    if (requestId === undefined) expect('requestId' in error).toBe(false);
  });

  it('never fails on a response it cannot read, and uses the fallback when there is no status', async () => {
    const broken: FailedResponse = {
      text: () => Promise.reject(new Error('read failed')),
      json: () => Promise.reject(new Error('no json')),
    };
    const error = await errorFromResponse(broken, 'WORK_EVENTS_FAILED');
    expect(error).toMatchObject({ code: 'HTTP_WORK_EVENTS_FAILED', message: 'WORK_EVENTS_FAILED' });
    expect(error.status).toBeUndefined();
    expect(error.payload).toBeUndefined();
  });

  it('tries the JSON reader when the text reader gives nothing', async () => {
    const error = await errorFromResponse(
      { status: 400, text: async () => '', json: async () => ({ code: 'from_json', message: 'hi' }) },
      'F',
    );
    expect(error).toMatchObject({
      code: 'from_json',
      message: 'hi',
      payload: { code: 'from_json', message: 'hi' },
    });
  });
});

describe('errorDiagnostics', () => {
  it.each([
    {
      name: 'ApiClientError',
      error: new ApiClientError('boom', { status: 503, code: 'HTTP_503', requestId: 'req-1' }),
      expected: { requestId: 'req-1', rawCode: 'HTTP_503', status: 503, rawMessage: 'boom' },
    },
    {
      name: 'ApiClientError without code or status',
      error: new ApiClientError('offline'),
      expected: { rawMessage: 'offline' },
    },
    {
      name: 'timeout abort',
      error: new DOMException('The operation timed out.', 'TimeoutError'),
      expected: { rawCode: 'TIMEOUT', rawMessage: 'The operation timed out.' },
    },
    {
      name: 'user abort',
      error: new DOMException('aborted', 'AbortError'),
      expected: { rawCode: 'CLIENT_ERROR', rawMessage: 'aborted' },
    },
    {
      name: 'plain error',
      error: new Error('Failed to fetch'),
      expected: { rawCode: 'CLIENT_ERROR', rawMessage: 'Failed to fetch' },
    },
    {
      name: 'a thrown text',
      error: 'just text',
      expected: { rawCode: 'CLIENT_ERROR', rawMessage: 'just text' },
    },
    { name: 'undefined', error: undefined, expected: { rawCode: 'CLIENT_ERROR', rawMessage: 'undefined' } },
  ])('$name', ({ error, expected }) => {
    expect(errorDiagnostics(error)).toStrictEqual(expected);
  });

  it('reads the platform timeout reason as TIMEOUT without a status', async () => {
    const signal = AbortSignal.timeout(1);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(errorDiagnostics(signal.reason)).toMatchObject({ rawCode: 'TIMEOUT' });
    expect(errorDiagnostics(signal.reason).status).toBeUndefined();
  });
});
