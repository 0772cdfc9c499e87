// Inflates one conversations entry of an export away from the window's thread and hands back the
// bytes to send, so reading a large export never holds up the interface.
import { readPart, textBytes, type ExportPart } from './export-reader';

/** What the window sends: the file and the part of it to read. */
export interface InflateRequest {
  file: File;
  part: ExportPart;
}

/** What the worker answers: progress, then the bytes (transferred) or the failure's text. */
export type InflateMessage =
  | { kind: 'progress'; done: number }
  | { kind: 'done'; bytes: ArrayBuffer }
  | { kind: 'failed'; message: string };

interface WorkerScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<InflateRequest>) => void): void;
  postMessage(message: InflateMessage, transfer?: Transferable[]): void;
}

const scope = globalThis as unknown as WorkerScope;
// A message per mebibyte is plenty for a progress bar and keeps the window's queue short.
const PROGRESS_STEP = 1024 * 1024;

scope.addEventListener('message', (event) => {
  const { file, part } = event.data;
  let reported = 0;
  const onBytes = (done: number) => {
    if (done - reported < PROGRESS_STEP) return;
    reported = done;
    scope.postMessage({ kind: 'progress', done });
  };
  readPart(file, part, onBytes).then(
    (bytes) => {
      const body = textBytes(bytes);
      // Transfer a buffer that holds exactly the body, copying only when it is a view into a larger one.
      const owned = body.byteOffset === 0 && body.byteLength === body.buffer.byteLength ? body : body.slice();
      scope.postMessage({ kind: 'done', bytes: owned.buffer as ArrayBuffer }, [owned.buffer as ArrayBuffer]);
    },
    (error: unknown) => {
      scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : '' });
    },
  );
});
