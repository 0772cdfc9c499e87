import { ApiClientError } from '../errors';
import { assertResponseSession } from '../session/auth';

export const MALFORMED_SSE_CODE = 'SSE_FRAME_MALFORMED_SAFETY_CONFLICT';

function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

/** The JSON of one server-sent event: its "data:" lines joined, or undefined when it has none. */
export function frameData(frame: string): string | undefined {
  const data = frame
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('data:'))
    .map((line) => line.slice('data:'.length).trimStart())
    .join('\n');
  return data === '' ? undefined : data;
}

function parseFrame(data: string): unknown {
  try {
    return JSON.parse(data) as unknown;
  } catch {
    throw new ApiClientError('Malformed SSE JSON', { code: MALFORMED_SSE_CODE });
  }
}

/**
 * Reads a server-sent event body as one JSON value per frame. A response bound to a session is
 * checked around every read, so nothing is handed on after that session was replaced. The body is
 * released however the sequence ends.
 */
export async function* readEventStream(
  response: Response,
  signal?: AbortSignal,
): AsyncGenerator<unknown, void> {
  if (!response.body) throw new Error('No response body');
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  // A read that is waiting for the network wakes up when the caller cancels.
  const onAbort = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener('abort', onAbort, { once: true });
  // One chunk may hold many frames, and the consumer may end the session while holding one of them:
  // the checks run before every frame handed on, not only around reads.
  const stillWanted = () => {
    assertResponseSession(response);
    if (signal?.aborted) throw abortError();
  };
  let buffer = '';
  try {
    for (;;) {
      stillWanted();
      const { done, value } = await reader.read();
      stillWanted();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let start = 0;
      let boundary = buffer.indexOf('\n\n');
      while (boundary !== -1) {
        const data = frameData(buffer.slice(start, boundary));
        start = boundary + 2;
        if (data !== undefined) {
          stillWanted();
          yield parseFrame(data);
        }
        boundary = buffer.indexOf('\n\n', start);
      }
      buffer = buffer.slice(start);
    }
    buffer += decoder.decode();
    const last = frameData(buffer);
    if (last !== undefined) {
      stillWanted();
      yield parseFrame(last);
    }
  } finally {
    signal?.removeEventListener('abort', onAbort);
    try {
      await reader.cancel();
    } catch {
      // The body may already be closed or errored; nothing is left to release.
    }
  }
}
