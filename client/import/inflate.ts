// Opens an export for reading in a worker where the page can make one, else on this thread, where the
// inflating and splitting still stream in small steps.
import { exportEvents, type ExportEvent, type ExportReadOptions } from './export-bodies';
import type { ExportFile } from './export-reader';
import type { ReaderMessage, ReaderRequest } from './export-worker';

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./export-worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/** The worker's events as an iterator; falls back to this thread when the worker cannot start. */
async function* workerEvents(
  worker: Worker,
  file: File,
  options: ExportReadOptions,
): AsyncGenerator<ExportEvent> {
  let waiting: { resolve(message: ReaderMessage | 'broken'): void } | null = null;
  worker.addEventListener('message', (event: MessageEvent<ReaderMessage>) => {
    if (event.data.kind === 'read') {
      options.onRead?.(event.data.read);
      return;
    }
    waiting?.resolve(event.data);
    waiting = null;
  });
  // A worker that could not start (its script refused or missing) answers with an error event.
  worker.addEventListener('error', (event) => {
    event.preventDefault();
    waiting?.resolve('broken');
    waiting = null;
  });
  const { onRead: _onRead, ...plain } = options;
  const start: ReaderRequest = { kind: 'start', file, options: plain };
  worker.postMessage(start);
  let answered = false;
  try {
    for (;;) {
      const answer = await new Promise<ReaderMessage | 'broken'>((resolve) => {
        waiting = { resolve };
        worker.postMessage({ kind: 'next' } satisfies ReaderRequest);
      });
      if (answer === 'broken') {
        if (answered) throw new Error('');
        yield* exportEvents(file, options);
        return;
      }
      if (answer.kind === 'failed') throw new Error(answer.message);
      if (answer.kind !== 'event' || answer.event === null) return;
      answered = true;
      yield answer.event;
    }
  } finally {
    worker.terminate();
  }
}

/** The export's events: its plan, each upload, then what was left out. */
export function readExport(file: ExportFile, options: ExportReadOptions = {}): AsyncGenerator<ExportEvent> {
  const worker = typeof File !== 'undefined' && file instanceof File ? startWorker() : null;
  if (worker === null) return exportEvents(file, options);
  return workerEvents(worker, file as File, options);
}
