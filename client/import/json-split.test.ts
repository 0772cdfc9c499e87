import { describe, expect, it } from 'vitest';
import { ConversationSplitter, SplitTooLargeError, type SplitBody } from './json-split';

const encode = (text: string) => new TextEncoder().encode(text);

function bodyText(body: SplitBody): string {
  const bytes = new Uint8Array(body.bytes);
  let at = 0;
  for (const piece of body.pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return new TextDecoder().decode(bytes);
}

/** Feeds the text in chunks of `step` bytes and answers the uploads' texts and the splitter. */
function split(text: string, limit: number, step: number) {
  const bytes = encode(text);
  const splitter = new ConversationSplitter(limit);
  const bodies: SplitBody[] = [];
  for (let at = 0; at < bytes.length; at += step)
    bodies.push(...splitter.push(bytes.subarray(at, at + step)));
  bodies.push(...splitter.end());
  return { bodies, texts: bodies.map(bodyText), splitter };
}

const tricky = [
  { id: 'a', title: 'brackets ] and , and } inside', mapping: { n: { parent: null, children: ['x'] } } },
  { id: 'b', title: 'an escaped quote \\" and a backslash \\\\', turns: [[1, 2], []] },
  { id: 'c', title: 'ünïcödé ✈ and emoji 🎉', list: [{ deep: [{ deeper: '[,]' }] }] },
  { id: 'd', title: '', empty: {} },
];

describe('ConversationSplitter', () => {
  it.each([
    { what: 'compact, fed whole', text: JSON.stringify(tricky), step: 1 << 20, limit: 180 },
    { what: 'compact, fed byte by byte', text: JSON.stringify(tricky), step: 1, limit: 180 },
    { what: 'indented, fed in 7-byte chunks', text: JSON.stringify(tricky, null, 2), step: 7, limit: 400 },
    {
      what: 'with a byte-order mark and outer white space',
      text: `\uFEFF \n${JSON.stringify(tricky)}\n`,
      step: 5,
      limit: 180,
    },
  ])('splits on conversation boundaries: $what', ({ text, step, limit }) => {
    const { texts, bodies } = split(text, limit, step);
    expect(texts.length).toBeGreaterThan(1);
    for (const [i, body] of bodies.entries()) {
      expect(body.bytes).toBeLessThanOrEqual(limit);
      expect(encode(texts[i]!).length).toBe(body.bytes);
    }
    const lists = texts.map((t) => JSON.parse(t) as unknown[]);
    expect(lists.flat()).toEqual(tricky);
    expect(bodies.map((b) => b.conversations)).toEqual(lists.map((l) => l.length));
  });

  it('keeps everything in one upload when it fits', () => {
    const { texts } = split(JSON.stringify(tricky), 1 << 20, 64);
    expect(texts).toEqual([JSON.stringify(tricky)]);
  });

  it('leaves out and counts a conversation larger than an upload, and one cut off at the end', () => {
    const big = { id: 'big', text: 'x'.repeat(500) };
    const text = JSON.stringify([tricky[0], big, tricky[1]]);
    const { texts, splitter } = split(text.slice(0, -30), 300, 16);
    expect(texts.map((t) => JSON.parse(t) as unknown[]).flat()).toEqual([tricky[0]]);
    expect(splitter.oversized).toBe(1);
    expect(splitter.truncated).toBe(1);
  });

  it('sends a text that is not a list whole, and refuses it past the limit', () => {
    const wrapped = JSON.stringify({ conversations: tricky });
    expect(split(wrapped, 1 << 20, 9).texts).toEqual([wrapped]);
    expect(() => split(wrapped, 50, 9)).toThrow(SplitTooLargeError);
  });

  it('answers nothing for an empty list', () => {
    expect(split(' [ ] ', 100, 1).bodies).toEqual([]);
  });
});
