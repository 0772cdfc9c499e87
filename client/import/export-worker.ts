// Reads an export away from the window's thread: the zip's directory, the inflating and the splitting
// into uploads all run here, and each upload is handed back as a Blob when the window asks for it, so
// reading a large export never holds up the interface and at most one upload waits in memory.
import { exportEvents, type ExportEvent, type ExportReadOptions } from './export-bodies';

/** What the window sends: the file and how to read it, then a request for each next event. */
export type ReaderRequest =
  { kind: 'start'; file: File; options: Omit<ExportReadOptions, 'onRead'> } | { kind: 'next' };

/** What the worker answers: bytes read so far, the next event (null when none is left), a failure. */
export type ReaderMessage =
  | { kind: 'read'; read: number }
  | { kind: 'event'; event: ExportEvent | null }
  | { kind: 'failed'; message: string };

interface WorkerScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<ReaderRequest>) => void): void;
  postMessage(message: ReaderMessage): void;
}

const scope = globalThis as unknown as WorkerScope;
// A message per mebibyte is plenty for a progress bar and keeps the window's queue short.
const PROGRESS_STEP = 1024 * 1024;

let events: AsyncGenerator<ExportEvent> | null = null;

scope.addEventListener('message', (message) => {
  const request = message.data;
  if (request.kind === 'start') {
    let reported = 0;
    events = exportEvents(request.file, {
      ...request.options,
      onRead: (read) => {
        if (read - reported < PROGRESS_STEP) return;
        reported = read;
        scope.postMessage({ kind: 'read', read });
      },
    });
    return;
  }
  if (events === null) return;
  events.next().then(
    (next) => scope.postMessage({ kind: 'event', event: next.done ? null : next.value }),
    (error: unknown) =>
      scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : '' }),
  );
});
