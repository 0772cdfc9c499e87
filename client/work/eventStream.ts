import { notAuthenticated } from '../endpoints/request';
import { openWorkEvents } from '../endpoints/work';
import { assertGeneration, currentSnapshot } from '../session/auth';
import { responseLines, typedDataLine } from '../stream-lines';
import type { WorkFrame } from './types';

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
  for await (const line of responseLines(response, { check: () => assertGeneration(generation) })) {
    const frame = typedDataLine(line);
    if (!frame) continue;
    assertGeneration(generation);
    yield frame;
    if (frame.type === 'end') return;
  }
}
