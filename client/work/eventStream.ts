import { notAuthenticated } from '../endpoints/request';
import { openWorkEvents } from '../endpoints/work';
import { assertGeneration, currentSnapshot } from '../session/auth';
import type { WorkFrame } from './types';

const DATA_PREFIX = 'data: ';

/**
 * One line of the work event stream as a frame, or null: only "data: " lines (with exactly that one
 * blank) holding a JSON object with a text `type` are frames; every other line is ignored.
 */
export function parseWorkLine(line: string): WorkFrame | null {
  const trimmed = line.trim();
  if (!trimmed.startsWith(DATA_PREFIX)) return null;
  try {
    const value = JSON.parse(trimmed.slice(DATA_PREFIX.length)) as unknown;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    return typeof (value as WorkFrame).type === 'string' ? (value as WorkFrame) : null;
  } catch {
    return null;
  }
}

/**
 * The frames of a build's event stream as they arrive, up to and including "end". Each data line is
 * one frame; lines are never joined. The stream fails as soon as the session that opened it is no
 * longer the active one, so a frame never reaches a card under another user.
 */
export async function* workEventStream(
  buildId: string,
  signal?: AbortSignal,
): AsyncGenerator<WorkFrame, void> {
  const snapshot = currentSnapshot();
  if (!snapshot) throw notAuthenticated();
  const generation = snapshot.generation;
  const response = await openWorkEvents(buildId, signal);
  if (!response.body) throw new Error('No response body');

  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  try {
    for (;;) {
      assertGeneration(generation);
      const { done, value } = await reader.read();
      assertGeneration(generation);
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split('\n');
      buffer = lines.pop() ?? '';
      for (const line of lines) {
        const frame = parseWorkLine(line);
        if (!frame) continue;
        assertGeneration(generation);
        yield frame;
        if (frame.type === 'end') return;
      }
    }
    buffer += decoder.decode();
    const last = parseWorkLine(buffer);
    if (last) {
      assertGeneration(generation);
      yield last;
    }
  } finally {
    // The body is dropped either way; a failed release changes nothing.
    void reader.cancel().catch(() => undefined);
  }
}
