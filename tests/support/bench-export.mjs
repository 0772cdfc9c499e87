// The generated export the import benchmarks take in: tree-shaped conversations of varied prose, so the
// text deflates about as a real export's does, zipped the way an export arrives.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeZip } from './zip-maker.mjs';

/** About `bytes` of conversations JSON, the same text on every run. */
export function conversationsJson(bytes) {
  const words =
    'the build should run tests first then refactor parser release notes keep answers short'.split(' ');
  let x = 88172645;
  const word = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return words[(x >>> 0) % words.length];
  };
  const sentence = (n) => Array.from({ length: n }, word).join(' ');
  const pieces = [];
  let size = 2;
  for (let n = 0; size < bytes; n++) {
    const node = (parent, role, text) => ({
      parent,
      message: { author: { role }, content: { parts: [text] } },
    });
    const piece = JSON.stringify({
      conversation_id: `bench-${n}`,
      title: sentence(4),
      create_time: 1.7e9 + n * 60,
      current_node: 'a',
      mapping: {
        q: node(null, 'user', sentence(12 + (n % 20))),
        a: node('q', 'assistant', sentence(60 + (n % 90))),
      },
    });
    pieces.push(piece);
    size += piece.length + 1;
  }
  return `[${pieces.join(',')}]`;
}

/** Writes an export holding about `megabytes` MB of conversations into folder; answers its path. */
export function writeBenchExport(folder, megabytes) {
  const zipPath = path.join(folder, 'export.zip');
  const data = conversationsJson(megabytes * 1e6);
  writeFileSync(zipPath, makeZip([{ name: 'conversations.json', data, method: 'deflate' }]));
  return zipPath;
}
