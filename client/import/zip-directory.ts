// Reads a zip archive's central directory from the end of the file, so an export of several gigabytes
// (mostly media) is never held in memory: only the directory and the entries we want are read.

/** One entry of the central directory, with what is needed to find and inflate its data. */
export interface ZipEntry {
  name: string;
  /** 0 stored, 8 deflate; anything else cannot be read. */
  method: number;
  encrypted: boolean;
  compressedSize: number;
  uncompressedSize: number;
  localHeaderOffset: number;
}

/** The archive is not a zip we can read. */
export class InvalidZipError extends Error {
  constructor(detail: string) {
    super(detail);
    this.name = 'InvalidZipError';
  }
}

/** Reads bytes [start, end) of the archive. */
export type ReadRange = (start: number, end: number) => Promise<Uint8Array>;

const END_SIGNATURE = 0x06054b50;
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
const ZIP64_END_SIGNATURE = 0x06064b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const END_FIXED = 22;
const MAX_COMMENT = 0xffff;
const ZIP64_LOCATOR_SIZE = 20;
const ZIP64_END_FIXED = 56;
const CENTRAL_FIXED = 46;
const LOCAL_FIXED = 30;
const ZIP64_EXTRA_ID = 0x0001;

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function u64(data: DataView, at: number): number {
  const value = data.getBigUint64(at, true);
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw new InvalidZipError('size out of range');
  return Number(value);
}

interface DirectoryLocation {
  offset: number;
  size: number;
  entries: number;
}

/** Finds the end-of-central-directory record in the archive's last 64 KiB. */
function findEnd(tail: Uint8Array): number {
  const data = view(tail);
  for (let at = tail.length - END_FIXED; at >= 0; at--) {
    if (data.getUint32(at, true) !== END_SIGNATURE) continue;
    // The comment must run exactly to the end of the file, or this is a stray signature in it.
    if (at + END_FIXED + data.getUint16(at + 20, true) === tail.length) return at;
  }
  return -1;
}

async function locateDirectory(fileSize: number, read: ReadRange): Promise<DirectoryLocation> {
  if (fileSize < END_FIXED) throw new InvalidZipError('too short');
  const tailStart = Math.max(0, fileSize - END_FIXED - MAX_COMMENT - ZIP64_LOCATOR_SIZE);
  const tail = await read(tailStart, fileSize);
  const at = findEnd(tail);
  if (at < 0) throw new InvalidZipError('no end of central directory');
  const end = view(tail);
  const location: DirectoryLocation = {
    entries: end.getUint16(at + 10, true),
    size: end.getUint32(at + 12, true),
    offset: end.getUint32(at + 16, true),
  };
  const locatorAt = at - ZIP64_LOCATOR_SIZE;
  if (locatorAt >= 0 && end.getUint32(locatorAt, true) === ZIP64_LOCATOR_SIGNATURE) {
    const zip64EndOffset = u64(end, locatorAt + 8);
    if (zip64EndOffset + ZIP64_END_FIXED > fileSize) throw new InvalidZipError('zip64 end out of range');
    const record = view(await read(zip64EndOffset, zip64EndOffset + ZIP64_END_FIXED));
    if (record.getUint32(0, true) !== ZIP64_END_SIGNATURE) throw new InvalidZipError('bad zip64 end');
    location.entries = u64(record, 32);
    location.size = u64(record, 40);
    location.offset = u64(record, 48);
  }
  if (location.offset + location.size > fileSize) throw new InvalidZipError('directory out of range');
  return location;
}

/** The sizes and offset a ZIP64 extra field replaces: only those whose 32-bit value is all ones. */
function applyZip64Extra(entry: ZipEntry, extra: DataView): void {
  let at = 0;
  while (at + 4 <= extra.byteLength) {
    const id = extra.getUint16(at, true);
    const length = extra.getUint16(at + 2, true);
    const bodyEnd = at + 4 + length;
    if (bodyEnd > extra.byteLength) break;
    if (id === ZIP64_EXTRA_ID) {
      let field = at + 4;
      const take = (): number => {
        if (field + 8 > bodyEnd) throw new InvalidZipError('short zip64 extra field');
        const value = u64(extra, field);
        field += 8;
        return value;
      };
      if (entry.uncompressedSize === 0xffffffff) entry.uncompressedSize = take();
      if (entry.compressedSize === 0xffffffff) entry.compressedSize = take();
      if (entry.localHeaderOffset === 0xffffffff) entry.localHeaderOffset = take();
      return;
    }
    at = bodyEnd;
  }
}

const nameDecoder = new TextDecoder('utf-8');

/** Parses the central directory's bytes into entries, in directory order. */
function parseCentralDirectory(bytes: Uint8Array, expectedEntries: number): ZipEntry[] {
  const data = view(bytes);
  const entries: ZipEntry[] = [];
  let at = 0;
  while (entries.length < expectedEntries) {
    if (at + CENTRAL_FIXED > bytes.length || data.getUint32(at, true) !== CENTRAL_SIGNATURE) {
      throw new InvalidZipError('bad central directory entry');
    }
    const nameLength = data.getUint16(at + 28, true);
    const extraLength = data.getUint16(at + 30, true);
    const commentLength = data.getUint16(at + 32, true);
    const nameStart = at + CENTRAL_FIXED;
    const extraStart = nameStart + nameLength;
    const next = extraStart + extraLength + commentLength;
    if (next > bytes.length) throw new InvalidZipError('central directory entry out of range');
    const entry: ZipEntry = {
      name: nameDecoder.decode(bytes.subarray(nameStart, extraStart)),
      method: data.getUint16(at + 10, true),
      encrypted: (data.getUint16(at + 8, true) & 1) !== 0,
      compressedSize: data.getUint32(at + 20, true),
      uncompressedSize: data.getUint32(at + 24, true),
      localHeaderOffset: data.getUint32(at + 42, true),
    };
    applyZip64Extra(entry, new DataView(bytes.buffer, bytes.byteOffset + extraStart, extraLength));
    entries.push(entry);
    at = next;
  }
  return entries;
}

/** Every entry of the archive, in directory order, read from the directory at its end. */
export async function readZipDirectory(fileSize: number, read: ReadRange): Promise<ZipEntry[]> {
  const location = await locateDirectory(fileSize, read);
  if (location.entries === 0) return [];
  const bytes = await read(location.offset, location.offset + location.size);
  return parseCentralDirectory(bytes, location.entries);
}

/** Where an entry's data starts: after its local header, whose name and extra lengths may differ. */
export async function entryDataRange(
  entry: ZipEntry,
  fileSize: number,
  read: ReadRange,
): Promise<{ start: number; end: number }> {
  const headerEnd = entry.localHeaderOffset + LOCAL_FIXED;
  if (headerEnd > fileSize) throw new InvalidZipError('local header out of range');
  const header = view(await read(entry.localHeaderOffset, headerEnd));
  if (header.getUint32(0, true) !== LOCAL_SIGNATURE) throw new InvalidZipError('bad local header');
  const start = headerEnd + header.getUint16(26, true) + header.getUint16(28, true);
  const end = start + entry.compressedSize;
  if (end > fileSize) throw new InvalidZipError('entry data out of range');
  return { start, end };
}
