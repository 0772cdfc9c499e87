export interface ZipMakerEntry {
  name: string;
  data: Uint8Array | string;
  method?: 'store' | 'deflate' | number;
}

export function crc32(bytes: Uint8Array): number;
export function makeZip(entries: ZipMakerEntry[], options?: { zip64?: boolean }): Uint8Array<ArrayBuffer>;
