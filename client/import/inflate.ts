// Reads one part of an export in a worker where the page can make one, else on this thread, where
// the inflating still streams in small steps.
import { readPart, textBytes, type ExportFile, type ExportPart, type OnBytes } from './export-reader';
import type { InflateMessage, InflateRequest } from './export-worker';

function readHere(file: ExportFile, part: ExportPart, onBytes?: OnBytes): Promise<Uint8Array> {
  return readPart(file, part, onBytes).then(textBytes);
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./export-worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/** The bytes to send for one part: its text as UTF-8, read off the window's thread when possible. */
export function readPartBytes(file: ExportFile, part: ExportPart, onBytes?: OnBytes): Promise<Uint8Array> {
  const worker = file instanceof File ? startWorker() : null;
  if (worker === null) return readHere(file, part, onBytes);
  return new Promise<Uint8Array>((resolve, reject) => {
    let answered = false;
    worker.addEventListener('message', (event: MessageEvent<InflateMessage>) => {
      const message = event.data;
      if (message.kind === 'progress') {
        onBytes?.(message.done);
        return;
      }
      answered = true;
      worker.terminate();
      if (message.kind === 'done') {
        onBytes?.(message.bytes.byteLength);
        resolve(new Uint8Array(message.bytes));
      } else {
        reject(new Error(message.message));
      }
    });
    // A worker that could not start (its script refused or missing): read here instead.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      if (answered) return;
      answered = true;
      worker.terminate();
      readHere(file, part, onBytes).then(resolve, reject);
    });
    const request: InflateRequest = { file: file as File, part };
    worker.postMessage(request);
  });
}
