// @vitest-environment jsdom
// A conversation taken out as Markdown reads back, rendered by the app's own Markdown view, as the same
// content: what the person typed exactly as typed, each reply as it showed, code blocks byte for byte.
import '../../tests/support/dom';
import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  closeOpenFence,
  conversationMarkdown,
  escapeMarkdownText,
  exportFileName,
} from '../../client/conversation/markdown-export';
import type { AssistantMessage, ChatMessage } from '../../client/conversation/types';
import { Markdown } from './Markdown';

vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));

const CODE = 'def f(x):\n    return x * 2  # `tick` and ``` inside\n\n\nprint(f(2))';

function reply(id: string, blocks: AssistantMessage['blocks'], extra: Partial<AssistantMessage> = {}) {
  return { id, role: 'assistant', blocks, isStreaming: false, ...extra } as AssistantMessage;
}

const step = (id: string, label: string) =>
  ({
    kind: 'tool',
    id,
    phase: { kind: 'tool', callId: id, label, active: false, startedAt: 0, data: { tool: { name: 'x' } } },
  }) as const;

const conversation: ChatMessage[] = [
  {
    id: 'u1',
    role: 'user',
    content: '# not a heading\n*not emphasis* <b>raw</b> a_b_c & 1. not a list\n\n- nor this\n    indented',
  },
  reply('a1', [
    step('c1', 'search_notes({"q":"deploy `prod`"})'),
    step('c2', 'build({"id":"b-1"})'),
    {
      kind: 'text',
      id: 'text-1',
      content: `Here is the code:\n\n\`\`\`\`python\n${CODE}\n\`\`\`\`\n\n| A | B |\n|---|---|\n| 1 | 2 |`,
    },
  ]),
  { id: 'u2', role: 'user', content: 'and stop halfway' },
  reply('a2', [{ kind: 'text', id: 'text-1', content: 'Starting:\n\n```js\nconst a = 1;' }]),
];

function rendered(markdown: string): HTMLElement {
  return render(<Markdown content={markdown} />).container;
}

const squash = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

describe('a conversation as Markdown', () => {
  const markdown = conversationMarkdown({
    title: 'Deploy *notes*',
    messages: conversation,
    exportedAt: new Date(2026, 11, 18, 14, 5),
  });

  it('has the title, the date, each turn under its author and the steps as a list', () => {
    expect(markdown.startsWith('# Deploy \\*notes\\*\n\n_Exported 2026-12-18 14:05_\n\n## You\n\n')).toBe(
      true,
    );
    expect(markdown.match(/^## (You|Tavrin)$/gm)).toEqual(['## You', '## Tavrin', '## You', '## Tavrin']);
    expect(markdown).toContain(
      '**Steps**\n\n- ``search_notes({"q":"deploy `prod`"})``\n- `build({"id":"b-1"})`',
    );
  });

  it('reads back as the same content when rendered', () => {
    const page = rendered(markdown);
    expect(page.querySelector('h1')?.textContent).toBe('Deploy *notes*');
    const paragraphs = [...page.querySelectorAll('p')].map((p) => squash(p.textContent));
    expect(paragraphs).toContain('# not a heading *not emphasis* <b>raw</b> a_b_c & 1. not a list');
    expect(paragraphs).toContain('- nor this indented');
    expect(page.querySelectorAll('h2')).toHaveLength(4);
    expect(page.querySelector('ol, blockquote')).toBeNull();
    expect(page.querySelectorAll('em')).toHaveLength(1);

    const codes = [...page.querySelectorAll('pre code')].map((code) => code.textContent?.replace(/\n$/, ''));
    expect(codes).toEqual([CODE, 'const a = 1;']);
    expect(page.querySelector('table')?.textContent).toContain('12');
    // Each reply shows what it showed in the conversation.
    for (const message of conversation) {
      if (message.role !== 'assistant') continue;
      for (const block of message.blocks) {
        if (block.kind !== 'text') continue;
        const own = squash(rendered(closeOpenFence(block.content)).textContent);
        expect(squash(page.textContent)).toContain(own);
      }
    }
  });

  it.each([
    ['line starts', '+ plus\n= \n2) two\n> quote\n---'],
    ['inline syntax', '[link](x) ![img](y) `code` ~~gone~~ \\back <i>x</i> | pipe |'],
    ['entities', '&amp; &lt; &#35;'],
  ])('escapes %s so they read back as typed', (_name, typed) => {
    const page = rendered(escapeMarkdownText(typed));
    expect(squash(page.textContent)).toBe(squash(typed));
    expect(page.querySelector('a, img, code, del, ul, ol, blockquote, hr, h1, h2, table, i')).toBeNull();
  });

  it.each([
    ['Deploy: a/b "c" <d>?', 'Deploy a b c d.md'],
    ['  ...  ', 'Conversation.md'],
    ['x'.repeat(100), `${'x'.repeat(80)}.md`],
  ])('names the file after %j', (title, name) => expect(exportFileName(title)).toBe(name));
});
