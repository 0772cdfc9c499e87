// Taking in one export: read each piece of conversations JSON in turn and send it, so only one piece
// is held at a time; the service's counts are summed into one result.
import { uploadHistory } from '../endpoints/ingest';
import { exportParts, type ExportFile, type ExportPart, type OnBytes } from './export-reader';
import { readPartBytes } from './inflate';

/** The service's answer to an upload: conversations added, changed and already held unchanged. */
export interface ImportResult {
  source: string;
  inserted: number;
  updated: number;
  unchanged: number;
}

export type ImportPhase = 'idle' | 'extracting' | 'uploading' | 'done' | 'error';

/** Bytes of conversations JSON unpacked and sent so far, of the total the export holds. */
export interface ImportProgress {
  read: number;
  sent: number;
  total: number;
}

export const IMPORT_FAILED_TEXT = 'Import failed. Please try again.';
export const NOTHING_IMPORTED_TEXT =
  'Nothing was imported: that export holds no conversations. Check that it is the export you downloaded from ChatGPT or Claude.';

export function isBusy(phase: ImportPhase): boolean {
  return phase === 'extracting' || phase === 'uploading';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

export function importResultOf(body: Record<string, unknown>, fallbackSource: string): ImportResult {
  return {
    source: typeof body.source === 'string' && body.source !== '' ? body.source : fallbackSource,
    inserted: count(body.inserted),
    updated: count(body.updated),
    unchanged: count(body.unchanged),
  };
}

export function addResults(a: ImportResult, b: ImportResult): ImportResult {
  return {
    source: b.source,
    inserted: a.inserted + b.inserted,
    updated: a.updated + b.updated,
    unchanged: a.unchanged + b.unchanged,
  };
}

export function nothingImported(result: ImportResult): boolean {
  return result.inserted + result.updated + result.unchanged === 0;
}

/** The text to show for a failure: its own message, else the fixed fallback. */
export function importFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message.trim() : '';
  return message === '' ? IMPORT_FAILED_TEXT : message;
}

export interface ImportReport {
  phase(phase: 'extracting' | 'uploading'): void;
  progress(progress: ImportProgress): void;
}

/** The effects an import runs; tests replace them. */
export interface ImportSteps {
  parts(file: ExportFile): Promise<ExportPart[]>;
  read(file: ExportFile, part: ExportPart, onBytes: OnBytes): Promise<Uint8Array>;
  upload(source: string, body: Uint8Array): Promise<Record<string, unknown>>;
}

const serviceSteps: ImportSteps = {
  parts: (file) => exportParts(file),
  read: readPartBytes,
  upload: uploadHistory,
};

/**
 * Reads the export and sends each piece of conversations JSON with `source`, in the export's order.
 * Fails with the text to show; a result in which nothing was counted fails too, as nothing was imported.
 */
export async function importExport(
  file: ExportFile,
  source: string,
  report: ImportReport,
  steps: ImportSteps = serviceSteps,
): Promise<ImportResult> {
  report.phase('extracting');
  const parts = await steps.parts(file);
  const progress: ImportProgress = {
    read: 0,
    sent: 0,
    total: parts.reduce((sum, part) => sum + part.size, 0),
  };
  report.progress({ ...progress });
  let total: ImportResult = { source, inserted: 0, updated: 0, unchanged: 0 };
  for (const part of parts) {
    report.phase('extracting');
    const readBefore = progress.read;
    const body = await steps.read(file, part, (done) => {
      progress.read = readBefore + done;
      progress.total = Math.max(progress.total, progress.read);
      report.progress({ ...progress });
    });
    progress.read = readBefore + body.length;
    report.phase('uploading');
    report.progress({ ...progress });
    total = addResults(total, importResultOf(await steps.upload(source, body), source));
    progress.sent += body.length;
    progress.total = Math.max(progress.total, progress.read);
    report.progress({ ...progress });
  }
  if (nothingImported(total)) throw new Error(NOTHING_IMPORTED_TEXT);
  return total;
}
