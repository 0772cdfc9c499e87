// Every line-framed body the client follows (a run's events, a build's events, the notification
// stream) arrives in chunks that cut lines and characters anywhere. The cutting back into lines lives
// here once, so line endings and an unterminated last line are treated alike by every reader.
import { isObject, type Json } from './endpoints/validate';

export interface LineSplitter {
  /** The lines the text completes; a part line is kept for the next piece. */
  push(text: string): string[];
  /** The part line left at the end of the body, if there is one. */
  finish(): string[];
}

/** A line ends at LF or CRLF; the ending is not part of the line, and empty lines are kept. */
export function createLineSplitter(): LineSplitter {
  let pending = '';
  const withoutReturn = (line: string) => (line.endsWith('\r') ? line.slice(0, -1) : line);
  return {
    push(text) {
      pending += text;
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      return lines.map(withoutReturn);
    },
    finish() {
      const last = withoutReturn(pending);
      pending = '';
      return last === '' ? [] : [last];
    },
  };
}

/** A frame of the streams that send one per line: a JSON object with a text `type`. */
export interface TypedFrame extends Json {
  type: string;
}

const DATA_PREFIX = 'data: ';

/**
 * One line of a stream that sends a frame per "data: " line (with exactly that one blank), or null:
 * lines of any other kind, and values that are not an object with a text `type`, are ignored.
 */
export function typedDataLine(line: string): TypedFrame | null {
  const trimmed = line.trim();
  if (!trimmed.startsWith(DATA_PREFIX)) return null;
  let value: unknown;
  try {
    value = JSON.parse(trimmed.slice(DATA_PREFIX.length));
  } catch {
    return null;
  }
  return isObject(value) && typeof value.type === 'string' ? { ...value, type: value.type } : null;
}

export interface LineReading {
  /** Runs before and after every read; throwing ends the reading (a replaced session, a cancel). */
  check(): void;
  /** Wakes a read that waits for the network when it fires. */
  signal?: AbortSignal;
}

/**
 * The lines of a response body as they arrive, decoded as UTF-8 across chunk boundaries. The body is
 * released however the sequence ends: read to the end, stopped by the consumer, or failed.
 */
export async function* responseLines(response: Response, reading: LineReading): AsyncGenerator<string, void> {
  if (!response.body) throw new Error('No response body');
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const splitter = createLineSplitter();
  const onAbort = () => void reader.cancel().catch(() => undefined);
  reading.signal?.addEventListener('abort', onAbort, { once: true });
  try {
    for (;;) {
      reading.check();
      const { done, value } = await reader.read();
      reading.check();
      if (done) break;
      yield* splitter.push(decoder.decode(value, { stream: true }));
    }
    yield* splitter.push(decoder.decode());
    yield* splitter.finish();
  } finally {
    reading.signal?.removeEventListener('abort', onAbort);
    try {
      await reader.cancel();
    } catch {
      // The body may already be closed or errored; nothing is left to release.
    }
  }
}
