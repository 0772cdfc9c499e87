import { describe, expect, it } from 'vitest';
import { makeZip, type ZipMakerEntry } from '../../tests/support/zip-maker.mjs';
import {
  exportParts,
  INVALID_ZIP_TEXT,
  NO_CONVERSATIONS_TEXT,
  NOT_AN_EXPORT_TEXT,
  readConversationsExport,
  readPart,
  TOO_LARGE_TEXT,
} from './export-reader';

const CONVERSATIONS = '[{"id":"c1","title":"Zürich trip ✈"}]';
const OTHER = '[{"id":"other"}]';
const media = (size: number) => new Uint8Array(size).map((_, i) => (i * 31) & 0xff);

function zipFile(name: string, entries: ZipMakerEntry[], zip64 = false): File {
  return new File([makeZip(entries, { zip64 })], name);
}

describe('readConversationsExport', () => {
  const cases: { what: string; file: () => File; text?: string; error?: string }[] = [
    {
      what: 'a stored entry among media',
      file: () =>
        zipFile('export.zip', [
          { name: 'images/a.png', data: media(5000) },
          { name: 'conversations.json', data: CONVERSATIONS },
        ]),
      text: CONVERSATIONS,
    },
    {
      what: 'a deflated entry',
      file: () =>
        zipFile('export.zip', [
          { name: 'conversations.json', data: CONVERSATIONS.repeat(50), method: 'deflate' },
        ]),
      text: CONVERSATIONS.repeat(50),
    },
    {
      what: 'ZIP64 records',
      file: () =>
        zipFile(
          'export.zip',
          [
            { name: 'chat.html', data: '<html></html>', method: 'deflate' },
            { name: 'conversations.json', data: CONVERSATIONS, method: 'deflate' },
          ],
          true,
        ),
      text: CONVERSATIONS,
    },
    {
      what: 'a folder path and a capital C, upper-case extension',
      file: () =>
        zipFile('Export.ZIP', [
          { name: 'data-2026/Conversations.json', data: CONVERSATIONS, method: 'deflate' },
        ]),
      text: CONVERSATIONS,
    },
    {
      what: 'the first match in directory order',
      file: () =>
        zipFile('export.zip', [
          { name: 'b/conversations.json', data: CONVERSATIONS },
          { name: 'a/conversations.json', data: OTHER },
        ]),
      text: CONVERSATIONS,
    },
    {
      what: 'a name that only ends like the entry',
      file: () => zipFile('export.zip', [{ name: 'old_conversations.json', data: OTHER }]),
      error: NO_CONVERSATIONS_TEXT,
    },
    {
      what: 'no conversations entry',
      file: () => zipFile('export.zip', [{ name: 'users.json', data: '{}' }]),
      error: NO_CONVERSATIONS_TEXT,
    },
    { what: 'an empty zip', file: () => zipFile('export.zip', []), error: NO_CONVERSATIONS_TEXT },
    {
      what: 'a text file renamed .zip',
      file: () => new File(['just some notes, not an archive at all'], 'export.zip'),
      error: INVALID_ZIP_TEXT,
    },
    { what: 'an empty file named .zip', file: () => new File([], 'export.zip'), error: INVALID_ZIP_TEXT },
    {
      what: 'an entry compressed by another method',
      file: () => zipFile('export.zip', [{ name: 'conversations.json', data: CONVERSATIONS, method: 12 }]),
      error: INVALID_ZIP_TEXT,
    },
    {
      what: 'a directory that holds fewer entries than its end record says',
      file: () => {
        const bytes = makeZip([{ name: 'conversations.json', data: CONVERSATIONS }]);
        bytes[bytes.length - 22 + 8] = 2;
        bytes[bytes.length - 22 + 10] = 2;
        return new File([bytes], 'export.zip');
      },
      error: INVALID_ZIP_TEXT,
    },
    { what: 'a .tar', file: () => new File([CONVERSATIONS], 'export.tar'), error: NOT_AN_EXPORT_TEXT },
    {
      what: 'any .json, whatever its name or contents, in any case',
      file: () => new File(['not json at all'], 'notes.JSON'),
      text: 'not json at all',
    },
  ];

  it.each(cases)('$what', async ({ file, text, error }) => {
    const reading = readConversationsExport(file());
    if (error !== undefined) await expect(reading).rejects.toThrow(error);
    else await expect(reading).resolves.toBe(text);
  });

  it('never inflates an entry it does not send', async () => {
    // A broken deflate stream under another name: reading it would fail.
    const bytes = makeZip([
      { name: 'media/video.mp4', data: media(3000), method: 'deflate' },
      { name: 'conversations.json', data: CONVERSATIONS },
    ]);
    bytes.fill(0xff, 60, 200);
    await expect(readConversationsExport(new File([bytes], 'export.zip'))).resolves.toBe(CONVERSATIONS);
  });

  it('reports a damaged deflate stream as an invalid zip', async () => {
    const bytes = makeZip([
      { name: 'conversations.json', data: CONVERSATIONS.repeat(40), method: 'deflate' },
    ]);
    // The first block's type becomes the reserved one (data starts after the 30-byte header and the name).
    const at = 30 + 'conversations.json'.length;
    bytes[at] = bytes[at]! | 0x06;
    await expect(readConversationsExport(new File([bytes], 'export.zip'))).rejects.toThrow(INVALID_ZIP_TEXT);
  });
});

describe('exportParts: which entries are sent', () => {
  it('takes the numbered shards of one folder in numeric order, once each, and nothing else', async () => {
    const file = zipFile('export.zip', [
      { name: 'data/conversations-010.json', data: '[10]' },
      { name: 'data/conversations-002.json', data: '[2]', method: 'deflate' },
      { name: 'user.json', data: '{}' },
      { name: 'old/conversations_backup.json', data: '[0]' },
      { name: 'data/conversations-002.json', data: '[2 again]' },
      { name: 'other/conversations-001.json', data: '[elsewhere]' },
      { name: 'data/conversations-backup-003.json', data: '[backup]' },
      { name: 'files/conversations-image.png', data: media(100) },
      { name: 'data/conversations-9.json', data: '[9]' },
    ]);
    const parts = await exportParts(file);
    const texts = await Promise.all(
      parts.map(async (part) => new TextDecoder().decode(await readPart(file, part))),
    );
    expect(texts).toEqual(['[2]', '[9]', '[10]']);
  });

  it.each([
    {
      what: 'a backup beside the export',
      entries: [
        { name: 'old/conversations_backup.json', data: OTHER },
        { name: 'conversations.json', data: CONVERSATIONS },
      ],
    },
    {
      what: 'two conversations.json (the first is the export), and shards beside it',
      entries: [
        { name: 'conversations.json', data: CONVERSATIONS },
        { name: 'conversations-000.json', data: OTHER },
        { name: 'copy/conversations.json', data: OTHER },
      ],
    },
  ])('sends only the one conversations.json: $what', async ({ entries }) => {
    const file = zipFile('export.zip', entries);
    const parts = await exportParts(file);
    expect(parts).toHaveLength(1);
    expect(new TextDecoder().decode(await readPart(file, parts[0]!))).toBe(CONVERSATIONS);
  });
});

describe('exportParts: refused from the directory, before inflating', () => {
  // Bytes that are not a deflate stream: had they been inflated, the failure would be another text.
  const garbage = (size: number) => new Uint8Array(size).fill(0xff);

  it.each([
    {
      what: 'a bomb whose stated size is past the limit (1.6 GB from 1.6 MB)',
      entry: {
        name: 'conversations.json',
        method: 'deflate' as const,
        data: '',
        packed: garbage(1_600_000),
        declaredSize: 1.6e9,
      },
      zip64: false,
      error: TOO_LARGE_TEXT,
    },
    {
      what: 'the same as ZIP64 (4.3 GB stated)',
      entry: {
        name: 'conversations.json',
        method: 'deflate' as const,
        data: '',
        packed: garbage(4_200_000),
        declaredSize: 4.3e9,
      },
      zip64: true,
      error: TOO_LARGE_TEXT,
    },
    {
      what: 'shards that together pass the limit',
      entry: {
        name: 'conversations-001.json',
        method: 'deflate' as const,
        data: '',
        packed: garbage(600_000),
        declaredSize: 6e8,
      },
      second: {
        name: 'conversations-002.json',
        method: 'deflate' as const,
        data: '',
        packed: garbage(600_000),
        declaredSize: 6e8,
      },
      zip64: false,
      error: TOO_LARGE_TEXT,
    },
    {
      what: 'a stated size no deflate stream of that length can reach',
      entry: {
        name: 'conversations.json',
        method: 'deflate' as const,
        data: '',
        packed: garbage(1000),
        declaredSize: 5e6,
      },
      zip64: false,
      error: INVALID_ZIP_TEXT,
    },
    {
      what: 'a stored entry whose two sizes differ',
      entry: { name: 'conversations.json', data: CONVERSATIONS, declaredSize: 5 },
      zip64: false,
      error: INVALID_ZIP_TEXT,
    },
  ])('$what', async ({ entry, second, zip64, error }) => {
    const file = zipFile('export.zip', second ? [entry, second] : [entry], zip64);
    await expect(exportParts(file)).rejects.toThrow(error);
  });

  it('refuses a .json file past the limit without reading it', async () => {
    const file = { name: 'conversations.json', size: 2 ** 31, slice: () => new Blob(['never read']) };
    await expect(exportParts(file)).rejects.toThrow(TOO_LARGE_TEXT);
  });

  it('stops inflating the moment the output passes the stated size', async () => {
    // 16 MB of zeros stated as 1 KB: the reader must give up after the first chunk past 1 KB.
    const zeros = new Uint8Array(16 * 1024 * 1024);
    const file = zipFile('export.zip', [
      { name: 'conversations.json', data: zeros, method: 'deflate', declaredSize: 1024 },
    ]);
    const [part] = await exportParts(file);
    let produced = 0;
    await expect(readPart(file, part!, (done) => (produced = done))).rejects.toThrow(INVALID_ZIP_TEXT);
    expect(produced).toBeLessThan(2 * 1024 * 1024);
  });
});
