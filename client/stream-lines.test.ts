import { describe, expect, it } from 'vitest';
import { createLineSplitter, responseLines, typedDataLine } from './stream-lines';

/** The lines a splitter gives for text arriving in exactly these pieces. */
function split(pieces: string[]): string[] {
  const splitter = createLineSplitter();
  return [...pieces.flatMap((piece) => splitter.push(piece)), ...splitter.finish()];
}

describe('line splitter', () => {
  it.each([
    ['one piece', ['a\nb\n'], ['a', 'b']],
    ['a line split across pieces', ['da', 'ta: 1\nda', 'ta: 2\n'], ['data: 1', 'data: 2']],
    ['CRLF endings', ['a\r\nb\r\n'], ['a', 'b']],
    ['CRLF cut between CR and LF', ['a\r', '\nb\r', '\n'], ['a', 'b']],
    ['empty lines kept, also after CR', ['a\n\n\r\nb\n'], ['a', '', '', 'b']],
    ['a trailing line without an ending', ['a\nb'], ['a', 'b']],
    ['a trailing lone CR', ['a\nb\r'], ['a', 'b']],
    ['nothing after the last ending', ['a\n', ''], ['a']],
    ['a CR inside a line', ['a\rb\n'], ['a\rb']],
    ['no text at all', [], []],
  ])('%s', (_name, pieces, lines) => {
    expect(split(pieces)).toEqual(lines);
  });
});

describe('typed data lines', () => {
  it.each([
    ['a typed object', 'data: {"type":"status","status":{"status":"running"}}', 'status'],
    ['surrounding white space', '  data: {"type":"end"}\r', 'end'],
    ['two blanks', 'data:  {"type":"end"}', 'end'],
    ['"data:" without the blank', 'data:{"type":"end"}', null],
    ['a comment line', ': keep-alive', null],
    ['an event name line', 'event: status', null],
    ['invalid JSON', 'data: {"type":', null],
    ['a value without a text type', 'data: {"type":3}', null],
    ['a list', 'data: [{"type":"end"}]', null],
    ['a bare text', 'data: "end"', null],
    ['null', 'data: null', null],
  ])('%s', (_name, line, type) => {
    expect(typedDataLine(line)?.type ?? null).toBe(type);
  });
});

describe('response lines', () => {
  it('decodes a character cut between chunks, keeps the last line and releases the body', async () => {
    const bytes = new TextEncoder().encode('é✓\r\nlast');
    let index = 0;
    const chunks = [bytes.slice(0, 1), bytes.slice(1, 4), bytes.slice(4)];
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        const chunk = chunks[index++];
        if (chunk) controller.enqueue(chunk);
        else controller.close();
      },
    });
    const lines: string[] = [];
    for await (const line of responseLines(new Response(body), { check: () => undefined })) lines.push(line);
    expect(lines).toEqual(['é✓', 'last']);

    let released = false;
    const held = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(new TextEncoder().encode('x\n'));
      },
      cancel() {
        released = true;
      },
    });
    for await (const line of responseLines(new Response(held), { check: () => undefined })) {
      expect(line).toBe('x');
      break;
    }
    expect(released).toBe(true);
  });
});
