import { describe, expect, it } from 'vitest';
import type { ExportPart } from './export-reader';
import { importExport, NOTHING_IMPORTED_TEXT, type ImportProgress, type ImportSteps } from './history-import';

const part = (name: string, size: number): ExportPart => ({ name, method: 8, start: 0, end: 1, size });
const file = { name: 'export.zip', size: 10, slice: () => new Blob() };

function steps(parts: ExportPart[], answers: Record<string, unknown>[], log: string[]): ImportSteps {
  let uploads = 0;
  return {
    parts: async () => parts,
    read: async (_file, p, onBytes) => {
      log.push(`read ${p.name}`);
      onBytes(p.size / 2);
      onBytes(p.size);
      return new Uint8Array(p.size);
    },
    upload: async (source, body) => {
      log.push(`upload ${source} ${body.length}`);
      return answers[uploads++]!;
    },
  };
}

describe('importExport', () => {
  it('reads and sends each piece in turn, summing the counts into one result', async () => {
    const log: string[] = [];
    const phases: string[] = [];
    const progress: ImportProgress[] = [];
    const result = await importExport(
      file,
      'chatgpt',
      { phase: (p) => phases.push(p), progress: (p) => progress.push(p) },
      steps(
        [part('conversations-000.json', 40), part('conversations-001.json', 20)],
        [
          { source: 'chatgpt', inserted: 5, updated: 1, unchanged: 0 },
          { source: 'chatgpt', inserted: 2, updated: 0, unchanged: 3 },
        ],
        log,
      ),
    );
    expect(result).toEqual({ source: 'chatgpt', inserted: 7, updated: 1, unchanged: 3 });
    expect(log).toEqual([
      'read conversations-000.json',
      'upload chatgpt 40',
      'read conversations-001.json',
      'upload chatgpt 20',
    ]);
    expect(phases).toEqual(['extracting', 'extracting', 'uploading', 'extracting', 'uploading']);
    // Progress only moves forward and ends with everything read and sent.
    const done = progress.map((p) => p.read + p.sent);
    expect([...done].sort((a, b) => a - b)).toEqual(done);
    expect(progress.at(-1)).toEqual({ read: 60, sent: 60, total: 60 });
  });

  it.each([
    { what: 'all counts zero', answers: [{ source: 'claude', inserted: 0, updated: 0, unchanged: 0 }] },
    { what: 'an answer without counts', answers: [{}] },
  ])('fails with the nothing-imported text on $what', async ({ answers }) => {
    const run = importExport(
      file,
      'claude',
      { phase: () => {}, progress: () => {} },
      steps([part('c.json', 4)], answers, []),
    );
    await expect(run).rejects.toThrow(NOTHING_IMPORTED_TEXT);
  });

  it('stops at the first failed upload', async () => {
    const log: string[] = [];
    const failing = steps([part('a.json', 2), part('b.json', 2)], [], log);
    failing.upload = async () => {
      throw new Error('Upload failed (413)');
    };
    const run = importExport(file, 'chatgpt', { phase: () => {}, progress: () => {} }, failing);
    await expect(run).rejects.toThrow('Upload failed (413)');
    expect(log).toEqual(['read a.json']);
  });
});
