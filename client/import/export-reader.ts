// Reads a chat-history export: a bare JSON file, or a zip whose conversations JSON is inflated on its
// own. Only the directory at the end of the zip and the conversations entries are read, slice by
// slice, so an export of gigabytes of media is never held in memory.
import { entryDataRange, InvalidZipError, readZipDirectory, type ZipEntry } from './zip-directory';

export const NOT_AN_EXPORT_TEXT = 'Select your export .zip (or the conversations.json inside it).';
export const INVALID_ZIP_TEXT = "That doesn't look like a valid .zip export.";
export const NO_CONVERSATIONS_TEXT =
  "That zip doesn't contain a conversations.json. Use the export .zip you downloaded from ChatGPT or Claude.";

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
  /** The size of the JSON once inflated, as the archive states it (a hint for progress and buffers). */
  size: number;
}

/** Called with the count of JSON bytes produced so far. */
export type OnBytes = (done: number) => void;

function baseName(entryName: string): string {
  return entryName.slice(entryName.lastIndexOf('/') + 1).toLowerCase();
}

/** The entry a plain export holds its conversations in. */
export function isConversationsJson(entryName: string): boolean {
  return baseName(entryName) === 'conversations.json';
}

/** Large histories arrive split as conversations-000.json, conversations-001.json, … */
export function isConversationsPart(entryName: string): boolean {
  const name = baseName(entryName);
  return name.startsWith('conversations') && name.endsWith('.json');
}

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
  if (entry.encrypted || (entry.method !== 0 && entry.method !== 8)) throw new Error(INVALID_ZIP_TEXT);
  try {
    const { start, end } = await entryDataRange(entry, file.size, readRange(file));
    return { name: entry.name, method: entry.method, start, end, size: entry.uncompressedSize };
  } catch (error) {
    if (error instanceof InvalidZipError) throw new Error(INVALID_ZIP_TEXT);
    throw error;
  }
}

/**
 * The pieces of conversations JSON an export holds, in the archive's directory order; fails with the
 * text to show when the file is not an export. `matches` picks the entries of a zip.
 */
export async function exportParts(
  file: ExportFile,
  matches: (entryName: string) => boolean = isConversationsPart,
): Promise<ExportPart[]> {
  const lower = file.name.toLowerCase();
  if (lower.endsWith('.json'))
    return [{ name: file.name, method: 0, start: 0, end: file.size, size: file.size }];
  if (!lower.endsWith('.zip')) throw new Error(NOT_AN_EXPORT_TEXT);
  const entries = (await openZip(file)).filter((entry) => matches(entry.name));
  if (entries.length === 0) throw new Error(NO_CONVERSATIONS_TEXT);
  const parts: ExportPart[] = [];
  for (const entry of entries) parts.push(await partOf(file, entry));
  return parts;
}

/** Gathers a stream's bytes into one buffer, growing it only when the stated size was too small. */
async function gather(stream: ReadableStream<Uint8Array>, sizeHint: number, onBytes?: OnBytes) {
  let buffer = new Uint8Array(Math.max(0, Math.min(sizeHint, 0x7fffffff)));
  let length = 0;
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (length + value.length > buffer.length) {
      const grown = new Uint8Array(Math.max(length + value.length, buffer.length * 2, 64 * 1024));
      grown.set(buffer.subarray(0, length));
      buffer = grown;
    }
    buffer.set(value, length);
    length += value.length;
    onBytes?.(length);
  }
  return buffer.subarray(0, length);
}

/** The JSON bytes of one part, inflated as they stream in from the file. */
export async function readPart(file: ExportFile, part: ExportPart, onBytes?: OnBytes): Promise<Uint8Array> {
  const raw = file.slice(part.start, part.end).stream() as ReadableStream<Uint8Array>;
  if (part.method === 0) return gather(raw, part.size, onBytes);
  try {
    const inflated = raw.pipeThrough(
      new DecompressionStream('deflate-raw') as TransformStream<Uint8Array, Uint8Array>,
    );
    return await gather(inflated, part.size, onBytes);
  } catch {
    // A broken deflate stream: the archive is damaged.
    throw new Error(INVALID_ZIP_TEXT);
  }
}

const UTF8_BOM = [0xef, 0xbb, 0xbf];

/**
 * The bytes to send for a part's text: the text decoded as UTF-8 (a leading byte-order mark dropped,
 * broken sequences replaced) and encoded again. Valid UTF-8 is passed on without a copy.
 */
export function textBytes(bytes: Uint8Array): Uint8Array {
  const body = UTF8_BOM.every((byte, i) => bytes[i] === byte) ? bytes.subarray(3) : bytes;
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(body);
    return body;
  } catch {
    return new TextEncoder().encode(new TextDecoder('utf-8').decode(body));
  }
}

/**
 * The text of an export's conversations: a .json file whole, else the first entry of the zip named
 * conversations.json (in any folder, any case).
 */
export async function readConversationsExport(file: ExportFile): Promise<string> {
  const [first] = await exportParts(file, isConversationsJson);
  if (!first) throw new Error(NO_CONVERSATIONS_TEXT);
  return new TextDecoder('utf-8').decode(await readPart(file, first));
}
