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
});
