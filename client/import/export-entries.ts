// Which entries of an export archive hold its conversations, and whether the archive's own directory
// already shows them to be unreadable or too large. Decided from the directory alone, before any byte
// is inflated, so a hostile archive is refused without costing time or memory.
import type { ZipEntry } from './zip-directory';

/** The most conversations JSON one export may hold once inflated, all its shards together. */
export const MAX_EXPORT_JSON_BYTES = 1024 * 1024 * 1024;

/** Deflate cannot inflate more than this many bytes per compressed byte (plus a little framing). */
const MAX_DEFLATE_RATIO = 1032;
const DEFLATE_SLACK = 1024;

/** Why the directory alone refuses the archive. */
export type EntryRefusal = 'none' | 'unreadable' | 'too-large';

export interface EntryChoice {
  entries: ZipEntry[];
  refusal: EntryRefusal;
}

const SHARD = /^conversations-(\d+)\.json$/;

function folderOf(name: string): string {
  return name.slice(0, name.lastIndexOf('/') + 1);
}

function baseName(name: string): string {
  return name.slice(name.lastIndexOf('/') + 1).toLowerCase();
}

/** The export's one conversations file, or the number of a shard of a history split in several. */
function shardNumber(name: string): number | null {
  const match = SHARD.exec(baseName(name));
  return match ? Number(match[1]) : null;
}

/** True when the entry's stated sizes are ones its method could have produced. */
function sizesPlausible(entry: ZipEntry): boolean {
  if (entry.encrypted || (entry.method !== 0 && entry.method !== 8)) return false;
  if (entry.method === 0) return entry.compressedSize === entry.uncompressedSize;
  return entry.uncompressedSize <= entry.compressedSize * MAX_DEFLATE_RATIO + DEFLATE_SLACK;
}

/**
 * The entries to send, in the order to send them: the first `conversations.json` in directory order
 * (in any folder, any case); else the numbered shards `conversations-NNN.json` of the folder the first
 * shard is in, each number once, in numeric order. Backups, copies and other names are never taken.
 */
function chooseEntries(directory: readonly ZipEntry[]): ZipEntry[] {
  const whole = directory.find((entry) => baseName(entry.name) === 'conversations.json');
  if (whole) return [whole];
  const firstShard = directory.find((entry) => shardNumber(entry.name) !== null);
  if (!firstShard) return [];
  const folder = folderOf(firstShard.name);
  const byNumber = new Map<number, ZipEntry>();
  for (const entry of directory) {
    const number = shardNumber(entry.name);
    if (number === null || folderOf(entry.name) !== folder || byNumber.has(number)) continue;
    byNumber.set(number, entry);
  }
  return [...byNumber.entries()].sort(([a], [b]) => a - b).map(([, entry]) => entry);
}

/** The chosen entries and, from their stated sizes alone, whether they must be refused. */
export function checkEntries(directory: readonly ZipEntry[], limit = MAX_EXPORT_JSON_BYTES): EntryChoice {
  const entries = chooseEntries(directory);
  if (entries.some((entry) => !sizesPlausible(entry))) return { entries, refusal: 'unreadable' };
  const total = entries.reduce((sum, entry) => sum + entry.uncompressedSize, 0);
  return { entries, refusal: total > limit ? 'too-large' : 'none' };
}
