// Makes small zip archives in tests and benches: stored or deflated entries, optionally with ZIP64
// records (sizes and offsets moved into the extra field, the 64-bit end records written).
import { deflateRawSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** The CRC-32 a zip entry carries. */
export function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

class Writer {
  chunks = [];
  length = 0;
  bytes(data) {
    this.chunks.push(data);
    this.length += data.length;
  }
  /** Little-endian fields of 2, 4 or 8 bytes, as [width, value] pairs. */
  fields(spec) {
    const size = spec.reduce((sum, [width]) => sum + width, 0);
    const data = new DataView(new ArrayBuffer(size));
    let at = 0;
    for (const [width, value] of spec) {
      if (width === 2) data.setUint16(at, Number(value), true);
      else if (width === 4) data.setUint32(at, Number(value), true);
      else data.setBigUint64(at, BigInt(value), true);
      at += width;
    }
    this.bytes(new Uint8Array(data.buffer));
  }
  result() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const chunk of this.chunks) {
      out.set(chunk, at);
      at += chunk.length;
    }
    return out;
  }
}

const ALL_ONES = 0xffffffff;

/**
 * A zip of `entries` ({name, data: bytes or text, method: 'store' | 'deflate' | a method number}),
 * with ZIP64 records when `options.zip64` is set. A forged entry may give its already packed bytes
 * (`packed`) and the size its directory states (`declaredSize`).
 */
export function makeZip(entries, options = {}) {
  const zip64 = options.zip64 ?? false;
  const out = new Writer();
  const central = new Writer();
  const encoder = new TextEncoder();
  for (const entry of entries) {
    const data = typeof entry.data === 'string' ? encoder.encode(entry.data) : entry.data;
    const method =
      entry.method === 'deflate'
        ? 8
        : entry.method === 'store' || entry.method === undefined
          ? 0
          : entry.method;
    const packed = entry.packed ?? (method === 8 ? new Uint8Array(deflateRawSync(data)) : data);
    // A forged archive may state another size than its data inflates to.
    const size = entry.declaredSize ?? data.length;
    const name = encoder.encode(entry.name);
    const crc = crc32(data);
    const offset = out.length;
    const extra = zip64 ? new Writer() : null;
    extra?.fields([
      [2, 1],
      [2, 24],
      [8, size],
      [8, packed.length],
      [8, offset],
    ]);
    out.fields([
      [4, 0x04034b50],
      [2, zip64 ? 45 : 20],
      [2, 0x0800],
      [2, method],
      [2, 0],
      [2, 0x21],
      [4, crc],
      [4, packed.length],
      [4, size],
      [2, name.length],
      [2, 0],
    ]);
    out.bytes(name);
    out.bytes(packed);
    const extraBytes = extra?.result() ?? new Uint8Array(0);
    central.fields([
      [4, 0x02014b50],
      [2, zip64 ? 45 : 20],
      [2, zip64 ? 45 : 20],
      [2, 0x0800],
      [2, method],
      [2, 0],
      [2, 0x21],
      [4, crc],
      [4, zip64 ? ALL_ONES : packed.length],
      [4, zip64 ? ALL_ONES : size],
      [2, name.length],
      [2, extraBytes.length],
      [2, 0],
      [2, 0],
      [2, 0],
      [4, 0],
      [4, zip64 ? ALL_ONES : offset],
    ]);
    central.bytes(name);
    central.bytes(extraBytes);
  }
  const directoryOffset = out.length;
  const directory = central.result();
  out.bytes(directory);
  if (zip64) {
    const endOffset = out.length;
    out.fields([
      [4, 0x06064b50],
      [8, 44],
      [2, 45],
      [2, 45],
      [4, 0],
      [4, 0],
      [8, entries.length],
      [8, entries.length],
      [8, directory.length],
      [8, directoryOffset],
    ]);
    out.fields([
      [4, 0x07064b50],
      [4, 0],
      [8, endOffset],
      [4, 1],
    ]);
  }
  out.fields([
    [4, 0x06054b50],
    [2, 0],
    [2, 0],
    [2, zip64 ? 0xffff : entries.length],
    [2, zip64 ? 0xffff : entries.length],
    [4, zip64 ? ALL_ONES : directory.length],
    [4, zip64 ? ALL_ONES : directoryOffset],
    [2, 0],
  ]);
  return out.result();
}
