import { describe, expect, it } from 'vitest';
import type { UploadReceipt } from '../endpoints/ingest';
import type { ExportEvent } from './export-bodies';
import {
  importExport,
  ImportInterruptedError,
  NOTHING_IMPORTED_TEXT,
  UPLOAD_TIMED_OUT_TEXT,
  type ImportProgress,
  type ImportSteps,
} from './history-import';

const file = { name: 'export.zip', size: 10, slice: () => new Blob() };
const body = (name: string, bytes: number, read: number): ExportEvent => ({
  kind: 'body',
  body: { blob: new Blob([name]), bytes, conversations: 1, read },
});
const counts = (inserted: number, updated = 0, unchanged = 0, extra: Record<string, unknown> = {}) => ({
  source: 'chatgpt',
  inserted,
  updated,
  unchanged,
  ...extra,
});
const timeout = () => new DOMException('signal timed out', 'TimeoutError');

function steps(
  events: ExportEvent[],
  answers: (Record<string, unknown> | Error)[],
  log: string[],
  receipts: UploadReceipt[] = [],
): ImportSteps {
  let uploads = 0;
  let receiptNumber = 0;
  return {
    async *read(_file, options) {
      for (const event of events) {
        if (event.kind === 'body') options.onRead?.(event.body.read);
        yield event;
      }
    },
    upload: async (source, blob, receipt) => {
      log.push(`upload ${source} ${await blob.text()} ${receipt}`);
      const answer = answers[uploads++]!;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    receipt: async (receipt) => {
      log.push(`receipt ${receipt}`);
      return receipts.shift() ?? { state: 'unknown' };
    },
    pause: async () => undefined,
    newReceipt: () => `r${++receiptNumber}`,
  };
}

const twoBodies: ExportEvent[] = [
  { kind: 'plan', total: 60, pieces: 1 },
  body('first', 40, 40),
  body('second', 20, 60),
  { kind: 'end', oversized: 1, truncated: 0 },
];
const quiet = { phase: () => {}, progress: () => {} };

describe('importExport', () => {
  it('sends each upload in turn, summing counts and what was left out, with progress by bytes sent', async () => {
    const log: string[] = [];
    const progress: ImportProgress[] = [];
    const result = await importExport(
      file,
      'chatgpt',
      { phase: () => {}, progress: (p) => progress.push(p) },
      steps(
        twoBodies,
        [counts(5, 1, 0, { skipped: 2, skipped_reasons: { not_a_conversation: 2 } }), counts(2, 0, 3)],
        log,
      ),
    );
    expect(result).toEqual({
      source: 'chatgpt',
      inserted: 7,
      updated: 1,
      unchanged: 3,
      skipped: 3,
      skippedReasons: { not_a_conversation: 2, too_large: 1 },
    });
    expect(log).toEqual(['upload chatgpt first r1', 'upload chatgpt second r2']);
    const sent = progress.map((p) => p.sent);
    expect([...sent].sort((a, b) => a - b)).toEqual(sent);
    expect(new Set(sent)).toEqual(new Set([0, 40, 60]));
    expect(progress.at(-1)).toEqual({ read: 60, sent: 60, total: 60 });
  });

  it.each([
    { what: 'all counts zero', answers: [counts(0), counts(0)] },
    { what: 'answers without counts', answers: [{}, {}] },
  ])('fails with the nothing-imported text on $what', async ({ answers }) => {
    await expect(importExport(file, 'claude', quiet, steps(twoBodies, answers, []))).rejects.toThrow(
      NOTHING_IMPORTED_TEXT,
    );
  });

  it('fails with the answer itself when the first upload is refused', async () => {
    const log: string[] = [];
    const run = importExport(
      file,
      'chatgpt',
      quiet,
      steps(twoBodies, [new Error('Upload failed (413)')], log),
    );
    await expect(run).rejects.toThrow(new Error('Upload failed (413)'));
    expect(log).toHaveLength(1);
  });

  it('says which uploads landed when a later one fails, and sends only the rest when resumed', async () => {
    const log: string[] = [];
    let failure: unknown;
    await importExport(
      file,
      'chatgpt',
      quiet,
      steps(twoBodies, [counts(4), new Error('Upload failed (500)')], log),
    ).catch((error: unknown) => (failure = error));
    expect(failure).toBeInstanceOf(ImportInterruptedError);
    const interrupted = failure as ImportInterruptedError;
    expect(interrupted.message).toMatch(
      /^1 part of your conversations \(67%\) landed.*Upload failed \(500\)/,
    );
    expect(interrupted.resume.landed).toBe(1);

    const resumed: string[] = [];
    const result = await importExport(
      file,
      'chatgpt',
      quiet,
      steps(twoBodies, [counts(3)], resumed),
      interrupted.resume,
    );
    expect(resumed).toEqual(['upload chatgpt second r1']);
    expect(result.inserted).toBe(7);
  });

  it('asks the service about an upload whose answer timed out, and counts what it finished', async () => {
    const log: string[] = [];
    const result = await importExport(
      file,
      'chatgpt',
      quiet,
      steps([twoBodies[0]!, twoBodies[1]!], [timeout()], log, [
        { state: 'working' },
        { state: 'done', answer: counts(6447) },
      ]),
    );
    expect(result.inserted).toBe(6447);
    expect(log).toEqual(['upload chatgpt first r1', 'receipt r1', 'receipt r1']);
  });

  it('reports the timeout when the service never saw the upload', async () => {
    const run = importExport(
      file,
      'chatgpt',
      quiet,
      steps(twoBodies, [timeout()], [], [{ state: 'unknown' }]),
    );
    await expect(run).rejects.toThrow(UPLOAD_TIMED_OUT_TEXT);
  });
});
