import { describe, expect, it } from 'vitest';
import { readEventStream } from './event-stream';
import { bindResponse } from '../session/bound-response';

/** A response whose body delivers exactly these chunks and records whether it was released. */
function chunked(chunks: (string | Uint8Array)[]): { response: Response; released: () => boolean } {
  let cancelled = false;
  let index = 0;
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const chunk = chunks[index++];
      if (chunk === undefined) controller.close();
      else controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk);
    },
    cancel() {
      cancelled = true;
    },
  });
  return { response: new Response(body), released: () => cancelled || index > chunks.length };
}

async function collect(response: Response, signal?: AbortSignal): Promise<unknown[]> {
  const out: unknown[] = [];
  for await (const value of readEventStream(response, signal)) out.push(value);
  return out;
}

describe('readEventStream', () => {
  it('delivers a frame split across chunks and a character split across chunks whole', async () => {
    const bytes = new TextEncoder().encode('data: {"delta":"é✓"}\n\n');
    const splitInsideCheck = bytes.length - 5; // inside the three bytes of "✓"
    const { response } = chunked([
      'data: {"a":',
      '1}\n',
      '\ndata: {"b":2}\n\n',
      bytes.slice(0, splitInsideCheck),
      bytes.slice(splitInsideCheck),
    ]);
    expect(await collect(response)).toEqual([{ a: 1 }, { b: 2 }, { delta: 'é✓' }]);
  });

  it('ends frames at blank lines written with CRLF', async () => {
    const { response } = chunked(['data: {"a":1}\r\n\r', '\ndata: {"b":2}\r\n\r\n']);
    expect(await collect(response)).toEqual([{ a: 1 }, { b: 2 }]);
  });

  it('delivers a last frame that has no trailing blank line', async () => {
    const { response } = chunked(['data: {"a":1}\n\ndata: {"b":2}']);
    expect(await collect(response)).toEqual([{ a: 1 }, { b: 2 }]);
  });

  it('joins several data lines with a line feed and ignores comments, event and id lines', async () => {
    const { response } = chunked([
      ': keep-alive\n\nevent: token\nid: 4\ndata: {"text":\n  data:"two\\nlines"}\n\n',
    ]);
    expect(await collect(response)).toEqual([{ text: 'two\nlines' }]);
  });

  it('fails on undecodable JSON with the malformed-frame code and releases the body', async () => {
    const { response, released } = chunked(['data: {"a":1}\n\n', 'data: {nope}\n\n', 'data: {"c":3}\n\n']);
    const seen: unknown[] = [];
    await expect(async () => {
      for await (const value of readEventStream(response)) seen.push(value);
    }).rejects.toMatchObject({
      name: 'ApiClientError',
      message: 'Malformed SSE JSON',
      code: 'SSE_FRAME_MALFORMED_SAFETY_CONFLICT',
    });
    expect(seen).toEqual([{ a: 1 }]);
    expect(released()).toBe(true);
  });

  it('releases the body when the consumer stops early', async () => {
    const { response, released } = chunked(['data: 1\n\n', 'data: 2\n\n', 'data: 3\n\n']);
    for await (const value of readEventStream(response)) {
      expect(value).toBe(1);
      break;
    }
    expect(released()).toBe(true);
  });

  it('fails with AbortError once the signal is cancelled, even while a read waits', async () => {
    const controller = new AbortController();
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(new TextEncoder().encode('data: 1\n\n'));
      },
      cancel() {
        cancelled = true;
      },
    });
    const reading = (async () => {
      const out: unknown[] = [];
      for await (const value of readEventStream(new Response(body), controller.signal)) {
        out.push(value);
        setTimeout(() => controller.abort(), 5);
      }
      return out;
    })();
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(cancelled).toBe(true);
  });

  it('fails without a body', async () => {
    await expect(collect(new Response(null))).rejects.toThrow('No response body');
  });
});

describe('readEventStream, ended by its consumer in the middle of a chunk', () => {
  const threeFrames = 'data: {"n":1}\n\ndata: {"n":2}\n\ndata: {"n":3}';
  it.each([
    [
      'a session that ended',
      () => {
        let active = true;
        const { response } = chunked([threeFrames]);
        const bound = bindResponse(response, () => {
          if (!active) throw new Error('Response belongs to an inactive authentication session');
        });
        return { response: bound, end: () => (active = false), failure: 'inactive authentication session' };
      },
    ],
    [
      'a cancelled signal',
      () => {
        const controller = new AbortController();
        const { response } = chunked([threeFrames]);
        return { response, signal: controller.signal, end: () => controller.abort(), failure: 'aborted' };
      },
    ],
  ])('hands on nothing more after %s', async (_name, setUp) => {
    const { response, end, failure, signal } = setUp() as ReturnType<typeof setUp> & { signal?: AbortSignal };
    const seen: unknown[] = [];
    await expect(async () => {
      for await (const frame of readEventStream(response, signal)) {
        seen.push(frame);
        end();
      }
    }).rejects.toThrow(failure);
    expect(seen).toEqual([{ n: 1 }]);
  });
});
