// @vitest-environment jsdom
import '../../tests/support/dom';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { codeOf } from './CodeBlock';
import { Markdown } from './Markdown';
import { loadCodeLanguage } from './codeColours';
import { safeAddress } from './markdownAddress';
import { collectDefinitions, openFence, splitMarkdownBlocks } from './markdownBlocks';

const openExternal = vi.hoisted(() => vi.fn());
vi.mock('../../client/transport', () => ({ openExternal }));

describe('safeAddress', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['HTTP://EXAMPLE.COM', 'HTTP://EXAMPLE.COM'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['irc://irc.example.net/x', 'irc://irc.example.net/x'],
    ['ircs://irc.example.net/x', 'ircs://irc.example.net/x'],
    ['xmpp:someone@example.com', 'xmpp:someone@example.com'],
    ['javascript:alert(1)', ''],
    ['JavaScript:alert(1)', ''],
    ['data:text/html;base64,AAAA', ''],
    ['file:///etc/passwd', ''],
    ['tavrin://open', ''],
    ['docs/page.md', 'docs/page.md'],
    ['/a:b', '/a:b'],
    ['?q=x:y', '?q=x:y'],
    ['#frag:ment', '#frag:ment'],
    ['', ''],
  ])('%s', (address, expected) => expect(safeAddress(address)).toBe(expected));
});

describe('splitMarkdownBlocks', () => {
  it.each([
    ['paragraphs split at blank lines', 'one\n\ntwo', ['one\n', 'two']],
    [
      'a fence with blank lines stays whole',
      '```ts\na\n\nb\n```\n\nafter',
      ['```ts\na\n\nb\n```\n', 'after'],
    ],
    ['an unclosed fence keeps the rest', '```\ncode\n\nmore', ['```\ncode\n\nmore']],
    ['a loose list stays one block', '- a\n\n- b\n\nend', ['- a\n\n- b\n', 'end']],
    ['indented continuation stays', 'para\n\n    code', ['para\n\n    code']],
    [
      'definitions are blocks like any other',
      'see [x]\n\n[x]: https://a.b',
      ['see [x]\n', '[x]: https://a.b'],
    ],
    ['a fence at the margin interrupts a paragraph', 'Here:\n```js\nx', ['Here:', '```js\nx']],
  ])('%s', (_name, text, expected) => expect(splitMarkdownBlocks(text)).toEqual(expected));

  it('joins back to the original text', () => {
    const text = '# T\n\npara\n\n```js\nx\n\ny\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';
    expect(splitMarkdownBlocks(text).join('\n')).toBe(text);
  });
});

describe('openFence', () => {
  it.each([
    [
      'an open block',
      '```ts\nconst a = 1;\nconst b',
      { marker: '```', language: 'ts', lines: ['const a = 1;'], tail: 'const b' },
    ],
    [
      'right after a line break',
      '~~~~ py extra\nx = 1\n',
      { marker: '~~~~', language: 'py', lines: ['x = 1'], tail: '' },
    ],
    ['only the opening line', '```', { marker: '```', language: '', lines: [], tail: '' }],
    ['a closed block', '```ts\nx\n```', null],
    [
      'a shorter fence does not close',
      '````\nx\n```',
      { marker: '````', language: '', lines: ['x'], tail: '```' },
    ],
    ['not a fence', 'text\n```', null],
  ])('%s', (_name, block, expected) => expect(openFence(block)).toEqual(expected));
});

describe('collectDefinitions', () => {
  const text =
    'Claim[^b] and [^a], see [docs].\n\n[docs]: https://d.example\n[^a]: First\n    more\n[^b]: Sec';
  it('keeps finished definition lines and numbers footnotes by first reference', () => {
    expect(collectDefinitions(text)).toEqual({
      text: '[docs]: https://d.example\n[^a]: First\n    more\n[^b]: Sec',
      footnoteOrder: ['b', 'a'],
    });
  });

  it('leaves out the line still being written while the text grows', () => {
    expect(collectDefinitions(text, true).text).toBe('[docs]: https://d.example\n[^a]: First\n    more');
  });

  it('ignores definition-like lines inside code', () => {
    expect(collectDefinitions('```\n[x]: y\n```\n').text).toBe('');
  });
});

describe('Markdown', () => {
  it('shows raw HTML as text and never creates its elements', () => {
    const { container } = render(<Markdown content={'Hi <b>bold</b> <img src=x onerror="alert(1)">'} />);
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<b>bold</b>');
  });

  it('renders GFM tables, strikethrough, task lists and autolinks', () => {
    const { container } = render(
      <Markdown
        content={'| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n\nsee https://example.com'}
      />,
    );
    expect(container.querySelector('table')).not.toBeNull();
    expect(container.querySelector('del')?.textContent).toBe('gone');
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(container.querySelector('a')?.getAttribute('href')).toBe('https://example.com');
  });

  it('opens links outside the app and drops unsafe addresses', () => {
    render(<Markdown content={'[good](https://example.com/x) and [bad](javascript:alert(1))'} />);
    fireEvent.click(screen.getByText('good'));
    expect(openExternal).toHaveBeenCalledWith('https://example.com/x');
    const bad = screen.getByText('bad');
    expect(bad.closest('a')).toBeNull();
    openExternal.mockClear();
    fireEvent.click(bad);
    expect(openExternal).not.toHaveBeenCalled();
  });

  it.each([
    ['a web address', '[x](https://example.com)', true],
    ['a mail address', '[x](mailto:a@example.com)', true],
    ['a fragment', '[x](#notes)', true],
    ['a relative path', '[x](docs/page.md)', false],
    ['a chat scheme the opener refuses', '[x](irc://irc.example.net/room)', false],
    ['an address filtered out', '[x](file:///etc/passwd)', false],
  ])('%s is a link: %s', (_name, content, isLink) => {
    render(<Markdown content={content} />);
    expect(screen.getByText('x').closest('a') !== null).toBe(isLink);
  });

  it('scrolls to footnotes and headings within the reply instead of opening them', () => {
    const scrolled: string[] = [];
    const spy = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this.id || this.textContent || '');
    });
    try {
      const { container } = render(
        <>
          <Markdown content={'Other reply.[^1]\n\n[^1]: Not this one.'} />
          <Markdown content={'## Set up\n\nClaim.[^1] See [setup](#set-up).\n\n[^1]: The source.'} />
        </>,
      );
      const reply = container.querySelectorAll('.markdown')[1]!;
      fireEvent.click(reply.querySelector('sup a')!);
      fireEvent.click(screen.getByText('setup'));
      expect(openExternal).not.toHaveBeenCalled();
      expect(scrolled).toHaveLength(2);
      expect(reply.querySelector(`[id="${scrolled[0]}"]`)).not.toBeNull();
      expect(reply.querySelector(`[id="${scrolled[0]}"]`)?.textContent).toContain('The source.');
      expect(scrolled[1]).toBe('Set up');
    } finally {
      spy.mockRestore();
      openExternal.mockClear();
    }
  });

  it('shows an image as its address and fetches it only when asked', () => {
    const { container } = render(
      <Markdown content={'![chart](https://img.example.com/c.png) ![local](http://example.com/x.png)'} />,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByText('https://img.example.com/c.png')).toBeInTheDocument();
    expect(screen.getByText('http://example.com/x.png')).toBeInTheDocument();
    const buttons = screen.getAllByRole('button', { name: 'Load image' });
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]!);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('https://img.example.com/c.png');
    expect(container.querySelectorAll('img')).toHaveLength(1);
  });

  it.each([
    ['a named language', '```python\ndef f(): return 1\n```', true],
    ['an alias', '```ts\nconst a = 1;\n```', true],
    ['no language', '```\ndef f(): return 1\n```', false],
    ['nohighlight', '```nohighlight\ndef f(): return 1\n```', false],
    ['a language outside the set', '```haskell\nmain = print 1\n```', false],
  ])('highlights code with %s: %s', async (_name, content, highlighted) => {
    const { container } = render(<Markdown content={content} />);
    expect(container.querySelector('pre code')).not.toBeNull();
    // A language's grammar arrives on first use; the block is coloured once it is in.
    await vi.waitFor(() =>
      expect(container.querySelector('pre code span[class^="hljs-"]') !== null).toBe(highlighted),
    );
  });

  it('resolves references across blocks and lists the footnotes once, numbered over the whole reply', () => {
    const { container } = render(
      <Markdown
        content={
          'First[^later] see [the docs][docs].\n\nSecond[^early].\n\nAgain[^later].\n\n[docs]: https://d.example\n\n[^early]: Early note.\n[^later]: Later note.'
        }
      />,
    );
    expect(screen.getByText('the docs').closest('a')?.getAttribute('href')).toBe('https://d.example');
    const numbers = [...container.querySelectorAll('sup a')].map((a) => a.textContent);
    expect(numbers).toEqual(['1', '2', '1']);
    const sections = container.querySelectorAll('section[data-footnotes]');
    expect(sections).toHaveLength(1);
    expect([...sections[0]!.querySelectorAll('li')].map((li) => li.textContent?.trim().slice(0, 10))).toEqual(
      ['Later note', 'Early note'],
    );
  });

  it('shows a growing code block as the finished one will be, its ended lines coloured', async () => {
    await loadCodeLanguage('ts');
    const body = 'const a = 1;\nconst b = "two";\nconst c';
    const { container, rerender } = render(<Markdown content={`Intro\n\n\`\`\`ts\n${body}`} streaming />);
    const growing = container.querySelector<HTMLElement>('pre code')!;
    expect(codeOf(growing)).toBe(body);
    expect(growing).toHaveClass('hljs', 'language-ts');
    expect(growing.querySelector('.hljs-string')?.textContent).toBe('"two"');
    // The line still being written stays plain until it ends.
    expect(growing.lastChild?.nodeType).toBe(Node.TEXT_NODE);
    expect(growing.lastChild?.textContent).toBe('const c');
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();

    rerender(<Markdown content={`Intro\n\n\`\`\`ts\n${body} = 3;\n\`\`\``} />);
    const finished = container.querySelector<HTMLElement>('pre code')!;
    expect(codeOf(finished)).toBe(`${body} = 3;`);
    expect(finished.querySelectorAll('.hljs-keyword')).toHaveLength(3);
  });
});
