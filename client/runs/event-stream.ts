import { ApiClientError } from '../errors';
import { assertResponseSession } from '../session/auth';
import { responseLines } from '../stream-lines';

const MALFORMED_SSE_CODE = 'SSE_FRAME_MALFORMED_SAFETY_CONFLICT';

function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

/** The JSON of one server-sent event: its "data:" lines joined, or undefined when it has none. */
function frameData(frame: string): string | undefined {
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
  // One chunk may hold many frames, and the consumer may end the session while holding one of them:
  // the checks run before every frame handed on, not only around reads.
  const stillWanted = () => {
    assertResponseSession(response);
    if (signal?.aborted) throw abortError();
  };
  // An empty line ends a frame; the lines before it make up its text.
  let frame: string[] = [];
  for await (const line of responseLines(response, { check: stillWanted, signal })) {
    if (line !== '') {
      frame.push(line);
      continue;
    }
    const data = frameData(frame.join('\n'));
    frame = [];
    if (data !== undefined) {
      stillWanted();
      yield parseFrame(data);
    }
  }
  const last = frameData(frame.join('\n'));
  if (last !== undefined) {
    stillWanted();
    yield parseFrame(last);
  }
}
