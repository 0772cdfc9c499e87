// @vitest-environment jsdom
// Milliseconds per flush at the end of a long reply while it streams: the reply renderer of the
// conversation view next to a naive renderer that parses and highlights the whole reply again on
// every flush, with the same Markdown and colouring plugins. Each flush adds the next piece of the last line (every few flushes a line ends), the
// way tokens arrive. Two replies: 48 KB of prose, and prose ending in an open 400-line code block.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { bench, describe } from 'vitest';
import { rehypeCodeColours } from '../../ui/chat/codeColours';
import { Markdown } from '../../ui/chat/Markdown';

function proseReply(bytes: number): string {
  const paragraphs: string[] = [];
  let size = 0;
  for (let n = 0; size < bytes; n += 1) {
    const paragraph =
      n % 9 === 0
        ? `## Section ${n}\n\n- point **${n}** with \`code\`\n- another [link](https://example.com/${n})`
        : `Paragraph ${n} explains the change in plain words, with *emphasis*, a \`name\` and a number ${n * 7}. ` +
          'It goes on for a while so that the reply reads like a real explanation of some length.';
    paragraphs.push(paragraph);
    size += paragraph.length + 2;
  }
  return `${paragraphs.join('\n\n')}\n\n`;
}

function codeReply(lines: number): string {
  const code = Array.from(
    { length: lines },
    (_, n) => `  const value${n} = compute(${n}, "text ${n}"); // step ${n}`,
  );
  return `${proseReply(2000)}Here is the code:\n\n\`\`\`typescript\nfunction run() {\n${code.join('\n')}\n`;
}

/** The pieces a last line grows by; the final one ends the line. */
const LINE = 'The last sentence grows one word at a time until it ends.';
const pieces = LINE.split(' ').map((_, n, words) => words.slice(0, n + 1).join(' '));
pieces.push(`${LINE}\n`);

function naive({ content }: { content: string }) {
  return createElement(
    'div',
    { className: 'markdown' },
    createElement(ReactMarkdown, {
      remarkPlugins: [remarkGfm],
      rehypePlugins: [rehypeCodeColours],
      children: content,
    }),
  );
}

function flusher(base: string, renderer: 'reply' | 'naive') {
  let root: Root | null = null;
  let n = 0;
  const draw = (content: string) =>
    flushSync(() =>
      root!.render(
        renderer === 'reply'
          ? createElement(Markdown, { content, streaming: true })
          : createElement(naive, { content }),
      ),
    );
  return {
    setup: () => {
      const host = document.createElement('div');
      document.body.appendChild(host);
      root = createRoot(host);
      draw(base);
    },
    flush: () => {
      draw(base + pieces[n % pieces.length]);
      n += 1;
    },
    teardown: () => root?.unmount(),
  };
}

const OPTIONS = { time: 1500, warmupTime: 300 };

for (const [name, base] of [
  ['48 KB prose reply', proseReply(48 * 1024)],
  ['reply ending in an open 400-line code block', codeReply(400)],
] as const) {
  describe(`ms per flush: ${name}`, () => {
    for (const renderer of ['reply', 'naive'] as const) {
      const run = flusher(base, renderer);
      bench(renderer === 'reply' ? 'reply renderer' : 'naive whole-reply render', run.flush, {
        ...OPTIONS,
        setup: run.setup,
        teardown: run.teardown,
      });
    }
  });
}
