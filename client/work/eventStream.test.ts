// The work event stream against a scripted fetch: line framing across chunks, what is ignored, where
// reading stops, and the session check around every chunk.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overrideServiceOriginForTests } from '../config';
import { deactivateSession, selectSession } from '../session/auth';
import { storeSession } from '../session/session-store';
import { freshStores } from '../../tests/support/storage';
import { FAKE_ORIGIN, fakeFetch, json, type Route } from '../../tests/support/fake-fetch';
import { workEventStream } from './eventStream';
import type { WorkFrame } from './types';

async function signIn(routes: Record<string, Route>) {
  await storeSession({ accessToken: 'tok', refreshToken: null, obtainedAt: '2026-01-01T00:00:00.000Z' });
  const fake = fakeFetch({ 'GET /me': () => json({ user: { id: 'user-1' } }), ...routes });
  await selectSession();
  fake.seen.length = 0;
  return fake;
}

/**
 * A body that hands out the chunks as given and notes whether the reader let it go. With `hold` it
 * stays open after the last chunk, as a live stream does.
 */
function chunked(chunks: string[], released = { cancelled: false }, hold = false): Route {
  return () => {
    const encoder = new TextEncoder();
    let index = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        const chunk = chunks[index++];
        if (chunk !== undefined) controller.enqueue(encoder.encode(chunk));
        else if (!hold) controller.close();
      },
      cancel() {
        released.cancelled = true;
      },
    });
    return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
  };
}

async function collect(stream: AsyncIterable<WorkFrame>): Promise<WorkFrame[]> {
  const frames: WorkFrame[] = [];
  for await (const frame of stream) frames.push(frame);
  return frames;
}

beforeEach(() => {
  freshStores();
  overrideServiceOriginForTests(FAKE_ORIGIN);
  deactivateSession();
});

afterEach(() => {
  vi.unstubAllGlobals();
  overrideServiceOriginForTests(null);
});

describe('workEventStream', () => {
  it('joins lines split across chunks and characters split across bytes', async () => {
    const bytes = new TextEncoder().encode('data: {"type":"trace","event":{"title":"ünïcode ✓"}}\n');
    await signIn({
      'GET /builds/b%2F1/events': () =>
        new Response(
          new ReadableStream<Uint8Array>({
            start(controller) {
              // Cut inside a multi-byte character.
              controller.enqueue(bytes.slice(0, 40));
              controller.enqueue(bytes.slice(40));
              controller.enqueue(new TextEncoder().encode('data: {"type":"st'));
              controller.enqueue(new TextEncoder().encode('atus","status":{"status":"running"}}\n\n'));
              controller.close();
            },
          }),
        ),
    });
    const frames = await collect(workEventStream('b/1'));
    expect(frames).toEqual([
      { type: 'trace', event: { title: 'ünïcode ✓' } },
      { type: 'status', status: { status: 'running' } },
    ]);
  });

  it('stops at "end" and releases the body, even when more follows', async () => {
    const released = { cancelled: false };
    await signIn({
      'GET /builds/b1/events': chunked(
        [
          'data: {"type":"status","status":{"status":"shipped"}}\ndata: {"type":"end"}\ndata: {"type":"trace"}\n',
        ],
        released,
        true,
      ),
    });
    expect((await collect(workEventStream('b1'))).map((frame) => frame.type)).toEqual(['status', 'end']);
    expect(released.cancelled).toBe(true);
  });

  it('reads a last line that has no line feed', async () => {
    await signIn({
      'GET /builds/b1/events': chunked(['data: {"type":"trace","event":{}}\n', '  data: {"type":"end"}  ']),
    });
    expect((await collect(workEventStream('b1'))).map((frame) => frame.type)).toEqual(['trace', 'end']);
  });

  it.each([
    [
      'a failed answer',
      () => json({ error: 'gone', code: 'build_not_found' }, 404),
      { status: 404, code: 'build_not_found' },
    ],
    [
      'a failed answer without a code',
      () => new Response('', { status: 500 }),
      { status: 500, code: 'HTTP_500', message: 'WORK_EVENTS_FAILED' },
    ],
  ])('fails on %s', async (_name, route, fields) => {
    await signIn({ 'GET /builds/b1/events': route });
    await expect(collect(workEventStream('b1'))).rejects.toMatchObject({ name: 'ApiClientError', ...fields });
  });

  it('fails without a body or without a session', async () => {
    await expect(collect(workEventStream('b1'))).rejects.toThrow('Not authenticated');
    await signIn({ 'GET /builds/b1/events': () => new Response(null, { status: 200 }) });
    await expect(collect(workEventStream('b1'))).rejects.toThrow('No response body');
  });

  it('fails with the session conflict once the session that opened it is gone', async () => {
    const released = { cancelled: false };
    await signIn({
      'GET /builds/b1/events': chunked(
        ['data: {"type":"trace","event":{"title":"a"}}\n', 'data: {"type":"trace","event":{"title":"b"}}\n'],
        released,
      ),
    });
    const handed: string[] = [];
    const reading = (async () => {
      for await (const frame of workEventStream('b1')) {
        handed.push(String((frame.event as { title: string }).title));
        deactivateSession();
      }
    })();
    await expect(reading).rejects.toMatchObject({ code: 'AUTH_GENERATION_SAFETY_CONFLICT' });
    expect(handed).toEqual(['a']);
    expect(released.cancelled).toBe(true);
  });
});
