import { describe, expect, it } from 'vitest';
import { makeZip, type ZipMakerEntry } from '../../tests/support/zip-maker.mjs';
import {
  exportParts,
  INVALID_ZIP_TEXT,
  NO_CONVERSATIONS_TEXT,
  NOT_AN_EXPORT_TEXT,
  readConversationsExport,
  readPart,
  textBytes,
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

describe('exportParts of an export split into several files', () => {
  it('takes every conversations entry in directory order, and nothing else', async () => {
    const file = zipFile('export.zip', [
      { name: 'conversations-000.json', data: '[1]', method: 'deflate' },
      { name: 'user.json', data: '{}' },
      { name: 'conversations-001.json', data: '[2]' },
      { name: 'files/conversations-image.png', data: media(100) },
      { name: 'conversations-002.json', data: '[3]', method: 'deflate' },
    ]);
    const parts = await exportParts(file);
    expect(parts.map((part) => part.name)).toEqual([
      'conversations-000.json',
      'conversations-001.json',
      'conversations-002.json',
    ]);
    const texts = await Promise.all(
      parts.map(async (part) => new TextDecoder().decode(await readPart(file, part))),
    );
    expect(texts).toEqual(['[1]', '[2]', '[3]']);
  });

  it('counts the JSON bytes produced as they stream in', async () => {
    const text = CONVERSATIONS.repeat(4000);
    const file = zipFile('export.zip', [{ name: 'conversations.json', data: text, method: 'deflate' }]);
    const [part] = await exportParts(file);
    const seen: number[] = [];
    const bytes = await readPart(file, part!, (done) => seen.push(done));
    expect(bytes.length).toBe(new TextEncoder().encode(text).length);
    expect(seen.at(-1)).toBe(bytes.length);
    expect([...seen].sort((a, b) => a - b)).toEqual(seen);
  });
});

describe('textBytes', () => {
  const encode = (text: string) => new TextEncoder().encode(text);
  it.each([
    { what: 'valid UTF-8 as it is', input: encode('[{"t":"é"}]'), output: encode('[{"t":"é"}]') },
    {
      what: 'a byte-order mark dropped',
      input: new Uint8Array([0xef, 0xbb, 0xbf, 0x5b, 0x5d]),
      output: encode('[]'),
    },
    {
      what: 'a broken sequence replaced',
      input: new Uint8Array([0x5b, 0xff, 0x5d]),
      output: encode('[\uFFFD]'),
    },
  ])('$what', ({ input, output }) => {
    expect(textBytes(input)).toEqual(output);
  });
});
