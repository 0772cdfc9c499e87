export interface ZipMakerEntry {
  name: string;
  data: Uint8Array | string;
  method?: 'store' | 'deflate' | number;
  /** The entry's bytes as stored in the archive, instead of packing `data`. */
  packed?: Uint8Array;
  /** The inflated size the archive states, instead of the real one. */
  declaredSize?: number;
}

export function crc32(bytes: Uint8Array): number;
export function makeZip(entries: ZipMakerEntry[], options?: { zip64?: boolean }): Uint8Array<ArrayBuffer>;
