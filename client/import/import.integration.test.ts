// Importing exports through the client against a real tavrin-service: the same export twice, a history
// split into several uploads, and an upload whose answer times out while the service finishes it.
import { describe, expect, it } from 'vitest';
import { makeZip } from '../../tests/support/zip-maker.mjs';
import { serviceForClient, signInAs } from '../../tests/support/client-service';
import { uploadHistory } from '../endpoints/ingest';
import { exportEvents } from './export-bodies';
import { importExport, serviceSteps, type ImportProgress, type ImportSteps } from './history-import';

const { service } = serviceForClient();

function conversation(n: number) {
  const node = (parent: string | null, role: string, text: string) => ({
    parent,
    message: { author: { role }, content: { parts: [text] } },
  });
  return {
    conversation_id: `conv-${n}`,
    title: `Conversation ${n}`,
    create_time: 1700000000 + n,
    current_node: 'a',
    mapping: {
      q: node(null, 'user', `Question ${n} ${'words '.repeat(20)}`),
      a: node('q', 'assistant', 'Answer'),
    },
  };
}

const history = (count: number) => JSON.stringify(Array.from({ length: count }, (_, n) => conversation(n)));
const exportZip = (json: string) =>
  new File([makeZip([{ name: 'export/conversations.json', data: json, method: 'deflate' }])], 'export.zip');

async function importedCount(bearer: string): Promise<number> {
  const body = (await service.json('GET', '/me/profile', { token: bearer })) as {
    profile: { stats: { conversations: number } };
  };
  return body.profile.stats.conversations;
}

describe('importing an export into the service', () => {
  it('keeps the same export once: the second import finds every conversation unchanged', async () => {
    const bearer = await signInAs(service, 'twice@example.com');
    const file = exportZip(history(12));
    const report = { phase: () => {}, progress: () => {} };
    const first = await importExport(file, 'chatgpt', report);
    const second = await importExport(file, 'claude', report);
    expect(first).toMatchObject({ source: 'chatgpt', inserted: 12, updated: 0, unchanged: 0, skipped: 0 });
    expect(second).toMatchObject({ source: 'chatgpt', inserted: 0, updated: 0, unchanged: 12 });
    expect(await importedCount(bearer)).toBe(12);
  });

  it('sends a history over the upload limit in several uploads of whole conversations', async () => {
    const bearer = await signInAs(service, 'split@example.com');
    const json = history(60);
    const uploads: number[] = [];
    const progress: ImportProgress[] = [];
    const steps: ImportSteps = {
      ...serviceSteps,
      read: (file, options) => exportEvents(file, { ...options, bodyBytes: 4096 }),
      upload: async (source, body, receipt) => {
        uploads.push(body.size);
        return uploadHistory(source, body, receipt);
      },
    };
    const result = await importExport(
      exportZip(json),
      'chatgpt',
      { phase: () => {}, progress: (p) => progress.push(p) },
      steps,
    );
    expect(result.inserted).toBe(60);
    expect(uploads.length).toBeGreaterThan(5);
    expect(Math.max(...uploads)).toBeLessThanOrEqual(4096);
    expect(progress.at(-1)!.sent).toBe(progress.at(-1)!.total);
    expect(await importedCount(bearer)).toBe(60);
  });

  it('counts an upload whose answer timed out once the service says it finished it', async () => {
    const bearer = await signInAs(service, 'patient@example.com');
    await service.control('delay', { method: 'IMPORT', path: '/ingest/upload', ms: 1500 });
    const steps: ImportSteps = {
      ...serviceSteps,
      upload: (source, body, receipt) => uploadHistory(source, body, receipt, 300),
      pause: (ms) => new Promise((resolve) => setTimeout(resolve, Math.min(ms, 100))),
    };
    const result = await importExport(
      exportZip(history(7)),
      'chatgpt',
      { phase: () => {}, progress: () => {} },
      steps,
    );
    expect(result).toMatchObject({ inserted: 7, unchanged: 0 });
    expect(await importedCount(bearer)).toBe(7);
  });
});
