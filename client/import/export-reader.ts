// Reads a chat-history export: a bare JSON file, or a zip whose conversations JSON is inflated on its
// own. Only the directory at the end of the zip and the chosen entries are read, slice by slice, so an
// export of gigabytes of media is never held in memory; the directory's stated sizes decide what is
// refused before anything is inflated, and inflating stops as soon as an entry outgrows them.
import { checkEntries, MAX_EXPORT_JSON_BYTES } from './export-entries';
import { entryDataRange, InvalidZipError, readZipDirectory, type ZipEntry } from './zip-directory';

export const NOT_AN_EXPORT_TEXT = 'Select your export .zip (or the conversations.json inside it).';
export const INVALID_ZIP_TEXT = "That doesn't look like a valid .zip export.";
export const NO_CONVERSATIONS_TEXT =
  "That zip doesn't contain a conversations.json. Use the export .zip you downloaded from ChatGPT or Claude.";
export const TOO_LARGE_TEXT =
  'The conversations in this export are larger than 1 GB, more than can be imported.';

/** What the reader needs of a chosen or dropped file. */
export interface ExportFile {
  readonly name: string;
  readonly size: number;
  slice(start?: number, end?: number): Blob;
}

/**
 * One piece of conversations JSON to send: a bare JSON file, or one conversations entry of a zip.
 * A plain record, so it can be handed to a worker together with the file.
 */
export interface ExportPart {
  name: string;
  /** 0 the bytes as they are, 8 deflate. */
  method: 0 | 8;
  start: number;
  end: number;
  /** The size of the JSON once inflated, as the archive states it; reading never goes past it. */
  size: number;
}

/** Called with the count of JSON bytes produced so far. */
export type OnBytes = (done: number) => void;

function readRange(file: ExportFile) {
  return async (start: number, end: number) => new Uint8Array(await file.slice(start, end).arrayBuffer());
}

async function openZip(file: ExportFile): Promise<ZipEntry[]> {
  try {
    return await readZipDirectory(file.size, readRange(file));
  } catch (error) {
    if (error instanceof InvalidZipError || error instanceof RangeError) throw new Error(INVALID_ZIP_TEXT);
    throw error;
  }
}

async function partOf(file: ExportFile, entry: ZipEntry): Promise<ExportPart> {
  try {
    const { start, end } = await entryDataRange(entry, file.size, readRange(file));
    return { name: entry.name, method: entry.method === 8 ? 8 : 0, start, end, size: entry.uncompressedSize };
  } catch (error) {
    if (error instanceof InvalidZipError) throw new Error(INVALID_ZIP_TEXT);
    throw error;
  }
}

/**
 * The pieces of conversations JSON an export holds, in the order to send them; fails with the text to
 * show when the file is not an export, or when its directory alone shows it unreadable or too large.
 */
export async function exportParts(file: ExportFile, limit = MAX_EXPORT_JSON_BYTES): Promise<ExportPart[]> {
  const lower = file.name.toLowerCase();
  if (lower.endsWith('.json')) {
    if (file.size > limit) throw new Error(TOO_LARGE_TEXT);
    return [{ name: file.name, method: 0, start: 0, end: file.size, size: file.size }];
  }
  if (!lower.endsWith('.zip')) throw new Error(NOT_AN_EXPORT_TEXT);
  const { entries, refusal } = checkEntries(await openZip(file), limit);
  if (entries.length === 0) throw new Error(NO_CONVERSATIONS_TEXT);
  if (refusal === 'unreadable') throw new Error(INVALID_ZIP_TEXT);
  if (refusal === 'too-large') throw new Error(TOO_LARGE_TEXT);
  const parts: ExportPart[] = [];
  for (const entry of entries) parts.push(await partOf(file, entry));
  return parts;
}

/**
 * The JSON bytes of one part as they stream in from the file, inflated when the entry is deflated.
 * Stops, and fails as a damaged archive, the moment the output passes the entry's stated size.
 */
export async function* streamPart(file: ExportFile, part: ExportPart): AsyncGenerator<Uint8Array> {
  const raw = file.slice(part.start, part.end).stream() as ReadableStream<Uint8Array>;
  const stream =
    part.method === 0
      ? raw
      : raw.pipeThrough(new DecompressionStream('deflate-raw') as TransformStream<Uint8Array, Uint8Array>);
  const reader = stream.getReader();
  let produced = 0;
  try {
    for (;;) {
      let next: ReadableStreamReadResult<Uint8Array>;
      try {
        next = await reader.read();
      } catch {
        // A broken deflate stream: the archive is damaged.
        throw new Error(INVALID_ZIP_TEXT);
      }
      if (next.done) break;
      produced += next.value.length;
      if (produced > part.size) throw new Error(INVALID_ZIP_TEXT);
      yield next.value;
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
}

/** The JSON bytes of one part, whole (small exports and tests; imports stream them instead). */
export async function readPart(file: ExportFile, part: ExportPart, onBytes?: OnBytes): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let length = 0;
  for await (const chunk of streamPart(file, part)) {
    chunks.push(chunk);
    length += chunk.length;
    onBytes?.(length);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

/**
 * The text of an export's first piece of conversations JSON: a .json file whole, else the zip's
 * conversations.json (in any folder, any case) or the first of its numbered shards.
 */
export async function readConversationsExport(file: ExportFile): Promise<string> {
  const [first] = await exportParts(file);
  if (!first) throw new Error(NO_CONVERSATIONS_TEXT);
  return new TextDecoder('utf-8').decode(await readPart(file, first));
}
