// Taking in one export: read it as uploads of whole conversations (off the window's thread where it
// can) and send each in turn, so only one upload is held at a time; the service's counts are summed
// into one result. The service takes an export idempotently, so sending a piece again never adds twice:
// a timed-out upload is checked with the service before anything is said, and an import cut short can
// send the rest.
import { uploadHistory, uploadReceipt, type UploadReceipt } from '../endpoints/ingest';
import type { ExportEvent, ExportReadOptions } from './export-bodies';
import type { ExportFile } from './export-reader';
import { readExport } from './inflate';

/** Conversations left out, by why: the service's reasons and the reader's own. */
export type SkipReasons = Record<string, number>;

/** The service's answer to an import: conversations added, changed, already held, and left out. */
export interface ImportResult {
  source: string;
  inserted: number;
  updated: number;
  unchanged: number;
  skipped: number;
  skippedReasons: SkipReasons;
}

export type ImportPhase = 'idle' | 'extracting' | 'uploading' | 'done' | 'error';

/** Bytes of conversations JSON unpacked and sent so far, of the total the export holds. */
export interface ImportProgress {
  read: number;
  sent: number;
  total: number;
}

/** Where an import cut short stopped: the uploads that landed, and what they counted. */
export interface ImportResume {
  landed: number;
  result: ImportResult;
}

const IMPORT_FAILED_TEXT = 'Import failed. Please try again.';
export const NOTHING_IMPORTED_TEXT =
  'Nothing was imported: that export holds no conversations. Check that it is the export you downloaded from ChatGPT or Claude.';
export const UPLOAD_TIMED_OUT_TEXT = 'The upload timed out before the service received it. Please try again.';
const STILL_WORKING_TEXT =
  'The service is still taking in your conversations. Check your profile in a few minutes, or send the rest then — nothing is added twice.';

/** The import stopped after some uploads landed; the rest can be sent. */
export class ImportInterruptedError extends Error {
  constructor(
    message: string,
    readonly resume: ImportResume,
    readonly sentShare: number,
  ) {
    super(message);
    this.name = 'ImportInterruptedError';
  }
}

export function isBusy(phase: ImportPhase): boolean {
  return phase === 'extracting' || phase === 'uploading';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

function reasonsOf(value: unknown): SkipReasons {
  const reasons: SkipReasons = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return reasons;
  for (const [reason, n] of Object.entries(value)) if (count(n) > 0) reasons[reason] = count(n);
  return reasons;
}

export function emptyResult(source: string): ImportResult {
  return { source, inserted: 0, updated: 0, unchanged: 0, skipped: 0, skippedReasons: {} };
}

function importResultOf(body: Record<string, unknown>, fallbackSource: string): ImportResult {
  return {
    source: typeof body.source === 'string' && body.source !== '' ? body.source : fallbackSource,
    inserted: count(body.inserted),
    updated: count(body.updated),
    unchanged: count(body.unchanged),
    skipped: count(body.skipped),
    skippedReasons: reasonsOf(body.skipped_reasons),
  };
}

function addReasons(a: SkipReasons, b: SkipReasons): SkipReasons {
  const sum = { ...a };
  for (const [reason, n] of Object.entries(b)) sum[reason] = (sum[reason] ?? 0) + n;
  return sum;
}

function addResults(a: ImportResult, b: ImportResult): ImportResult {
  return {
    source: b.source,
    inserted: a.inserted + b.inserted,
    updated: a.updated + b.updated,
    unchanged: a.unchanged + b.unchanged,
    skipped: a.skipped + b.skipped,
    skippedReasons: addReasons(a.skippedReasons, b.skippedReasons),
  };
}

function skippedHere(result: ImportResult, reason: string, n: number): ImportResult {
  if (n === 0) return result;
  return addResults(result, { ...emptyResult(result.source), skipped: n, skippedReasons: { [reason]: n } });
}

function nothingImported(result: ImportResult): boolean {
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
  read(file: ExportFile, options: ExportReadOptions): AsyncIterable<ExportEvent>;
  upload(source: string, body: Blob, receipt: string): Promise<Record<string, unknown>>;
  receipt(receipt: string): Promise<UploadReceipt>;
  /** Waits between checks of a timed-out upload. */
  pause(ms: number): Promise<void>;
  newReceipt(): string;
}

/** The steps against the real service. */
export const serviceSteps: ImportSteps = {
  read: readExport,
  upload: uploadHistory,
  receipt: uploadReceipt,
  pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  newReceipt: () => crypto.randomUUID(),
};

const RECEIPT_CHECK_MS = 3000;
const RECEIPT_CHECKS = 100;
// A request still on its way may not have reached the service yet when it is first asked.
const UNKNOWN_CHECKS = 3;

function isTimeout(error: unknown): boolean {
  return error instanceof Error && (error.name === 'TimeoutError' || /timeout/i.test(error.message));
}

/**
 * Sends one upload. When the answer does not come in time the service may still finish it, so it is
 * asked what became of the upload until it says: done (its answer counts), failed, never seen (after
 * a few asks: the upload was lost), or still working after several minutes (said so; the rest can be
 * sent later).
 */
async function sendBody(steps: ImportSteps, source: string, blob: Blob): Promise<Record<string, unknown>> {
  const receipt = steps.newReceipt();
  try {
    return await steps.upload(source, blob, receipt);
  } catch (error) {
    if (!isTimeout(error)) throw error;
    let unknown = 0;
    for (let check = 0; check < RECEIPT_CHECKS; check++) {
      const known = await steps.receipt(receipt);
      if (known.state === 'done') return known.answer;
      if (known.state === 'failed') throw new Error(known.error);
      if (known.state === 'unknown' && ++unknown >= UNKNOWN_CHECKS) throw new Error(UPLOAD_TIMED_OUT_TEXT);
      await steps.pause(RECEIPT_CHECK_MS);
    }
    throw new Error(STILL_WORKING_TEXT);
  }
}

function interrupted(error: unknown, resume: ImportResume, progress: ImportProgress): ImportInterruptedError {
  const share = progress.total > 0 ? Math.min(1, progress.sent / progress.total) : 0;
  const parts = resume.landed === 1 ? '1 part' : `${resume.landed} parts`;
  const reason = importFailureText(error);
  const message =
    `${parts} of your conversations (${Math.round(share * 100)}%) landed before this stopped: ${reason} ` +
    'Send the rest to finish; what already landed is not added twice.';
  return new ImportInterruptedError(message, resume, share);
}

/**
 * Reads the export and sends each upload with `source`, in the export's order. Fails with the text to
 * show; after some uploads landed it fails with an `ImportInterruptedError` that says which, and that
 * `resume` takes to send the rest. A result in which nothing was counted fails too.
 */
export async function importExport(
  file: ExportFile,
  source: string,
  report: ImportReport,
  steps: ImportSteps = serviceSteps,
  resume?: ImportResume,
): Promise<ImportResult> {
  report.phase('extracting');
  const progress: ImportProgress = { read: 0, sent: 0, total: 0 };
  const update = () => {
    const total = Math.max(progress.total, progress.read);
    report.progress({ read: progress.read, sent: Math.min(progress.sent, total), total });
  };
  let result = resume?.result ?? emptyResult(source);
  let landed = 0;
  const onRead = (read: number) => {
    progress.read = read;
    update();
  };
  try {
    for await (const event of steps.read(file, { onRead })) {
      if (event.kind === 'plan') {
        progress.total = event.total;
        update();
      } else if (event.kind === 'end') {
        result = skippedHere(result, 'too_large', event.oversized);
        result = skippedHere(result, 'cut_off', event.truncated);
      } else if (landed < (resume?.landed ?? 0)) {
        // Landed before the import was cut short: counted already.
        landed++;
        progress.sent += event.body.bytes;
        update();
      } else {
        progress.read = Math.max(progress.read, event.body.read);
        report.phase('uploading');
        update();
        result = addResults(result, importResultOf(await sendBody(steps, source, event.body.blob), source));
        landed++;
        progress.sent += event.body.bytes;
        update();
        report.phase('extracting');
      }
    }
  } catch (error) {
    if (landed === 0 || error instanceof ImportInterruptedError) throw error;
    throw interrupted(error, { landed, result }, progress);
  }
  if (nothingImported(result)) throw new Error(NOTHING_IMPORTED_TEXT);
  return result;
}
