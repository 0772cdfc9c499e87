// Reading a 100 MB export: a zip with about 100 MB of JSON text deflated inside it, beside stored
// media that makes the archive itself about 100 MB. The export reader streams the conversations
// entry out of a file-backed Blob (the way a chosen file is read); `unzip -p` into /dev/null on the same
// file is the yardstick (the goal: at least half its speed). Each figure covers inflating the whole
// conversations entry; the import's figure also splits it into uploads and makes each upload's Blob.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, openAsBlob, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, bench, describe } from 'vitest';
import { exportEvents } from '../../client/import/export-bodies';
import { exportParts, readPart, type ExportFile } from '../../client/import/export-reader';
import { makeZip } from '../support/zip-maker.mjs';

const JSON_BYTES = 100 * 1000 * 1000;
const ZIP_BYTES = 100 * 1000 * 1000;

const WORDS = (
  'the build should run tests first then refactor parser release notes always keep answers short ' +
  'prefer small commits explain why not what review naming errors cache layout stream worker export'
).split(' ');

/** Conversations with varied prose, so the text deflates about as well as a real export's does. */
function conversationsJson(bytes: number): string {
  const pieces: string[] = [];
  let size = 2;
  let x = 88172645;
  const word = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return WORDS[(x >>> 0) % WORDS.length]!;
  };
  const sentence = (count: number) => Array.from({ length: count }, word).join(' ');
  for (let n = 0; size < bytes; n++) {
    const piece = JSON.stringify({
      uuid: `c-${n}-${(x >>> 0).toString(36)}`,
      name: sentence(4),
      created_at: new Date(1.7e12 + n * 60000).toISOString(),
      chat_messages: [
        { sender: 'human', text: sentence(12 + (n % 20)) },
        { sender: 'assistant', text: sentence(60 + (n % 90)) },
      ],
    });
    pieces.push(piece);
    size += piece.length + 1;
  }
  return `[${pieces.join(',')}]`;
}

function noise(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  let x = 2463534242;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

const folder = mkdtempSync(path.join(tmpdir(), 'tavrin-export-bench-'));
const zipPath = path.join(folder, 'export.zip');
const text = conversationsJson(JSON_BYTES);
const jsonOnly = makeZip([{ name: 'conversations.json', data: text, method: 'deflate' }]);
writeFileSync(
  zipPath,
  makeZip([
    { name: 'files/media-0001.mp4', data: noise(Math.max(0, ZIP_BYTES - jsonOnly.length)) },
    { name: 'conversations.json', data: text, method: 'deflate' },
  ]),
);
const zipSize = statSync(zipPath).size;
const blob = await openAsBlob(zipPath);
const file: ExportFile = {
  name: 'export.zip',
  size: blob.size,
  slice: (start, end) => blob.slice(start, end),
};
const [part] = await exportParts(file);
if (!part) throw new Error('the bench export has no conversations entry');
console.log(
  `export: ${(zipSize / 1e6).toFixed(1)} MB zip, conversations ${(part.size / 1e6).toFixed(1)} MB of JSON ` +
    `(${((part.end - part.start) / 1e6).toFixed(1)} MB deflated)`,
);

afterAll(() => rmSync(folder, { recursive: true, force: true }));

describe('read a 100 MB export', () => {
  bench(
    'export reader: stream and inflate conversations.json',
    async () => {
      const bytes = await readPart(file, part);
      if (bytes.length !== part.size) throw new Error('short read');
    },
    { iterations: 3, time: 0, warmupIterations: 1 },
  );
  bench(
    'import reader: inflate, split into uploads and make their Blobs',
    async () => {
      let bytes = 0;
      for await (const event of exportEvents(file)) if (event.kind === 'body') bytes += event.body.bytes;
      if (bytes < part.size) throw new Error('short read');
    },
    { iterations: 3, time: 0, warmupIterations: 1 },
  );
  bench(
    'unzip -p conversations.json',
    () => {
      execFileSync('sh', ['-c', 'unzip -p "$0" conversations.json > /dev/null', zipPath]);
    },
    { iterations: 3, time: 0, warmupIterations: 1 },
  );
});
