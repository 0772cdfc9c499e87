// @vitest-environment jsdom
import '../../tests/support/dom';
import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Markdown } from './Markdown';

const parsed = vi.hoisted(() => [] as string[]);
vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));
vi.mock('react-markdown', () => ({
  default: ({ children }: { children: string }) => {
    parsed.push(children);
    return <p>{children}</p>;
  },
}));

describe('Markdown while a reply streams', () => {
  it('parses only the growing last block again for each new token', () => {
    const finished = '# Title\n\nA finished paragraph.\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n';
    const { rerender } = render(<Markdown content={`${finished}\nThe last`} />);
    expect(parsed).toHaveLength(4);
    parsed.length = 0;
    let last = 'The last';
    for (const token of [' block', ' keeps', ' growing.']) {
      last += token;
      const before = parsed.length;
      rerender(<Markdown content={`${finished}\n${last}`} />);
      expect(parsed.slice(before)).toEqual([last]);
    }
  });

  it('colours a growing code block line by line: a token parses nothing, an ended line one piece', () => {
    const lines = Array.from({ length: 70 }, (_, n) => `let v${n} = ${n};`);
    let content = `Intro.\n\n\`\`\`ts\n${lines.join('\n')}\nlet tail`;
    const { rerender, container } = render(<Markdown content={content} streaming />);
    parsed.length = 0;
    for (const token of [' =', ' 1', ';']) {
      content += token;
      rerender(<Markdown content={content} streaming />);
    }
    expect(parsed).toEqual([]);
    expect(container.querySelector('pre code')?.textContent?.endsWith('let tail = 1;')).toBe(true);
    content += '\nnext';
    rerender(<Markdown content={content} streaming />);
    expect(parsed).toHaveLength(1);
    expect(parsed[0]).toContain('let tail = 1;');
    expect(parsed[0]).not.toContain('let v0 ');
  });

  it('parses only the last block while a reply with definitions grows', () => {
    const head = 'See [docs] and a note[^n].\n\n[docs]: https://d.example\n[^n]: The note.\n\n';
    let last = 'More';
    const { rerender } = render(<Markdown content={head + last} streaming />);
    parsed.length = 0;
    for (const token of [' words', ' keep', ' coming.']) {
      last += token;
      rerender(<Markdown content={head + last} streaming />);
    }
    expect(parsed).toHaveLength(3);
    expect(parsed.every((source) => source.startsWith('More'))).toBe(true);
  });
});
