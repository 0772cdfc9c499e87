// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from '../common/clipboard';
import { COPIED_FOR_MS } from './CopyButton';
import { Markdown } from './Markdown';
import { MessageRow } from './MessageRow';
import type { AssistantMessage } from '../../client/conversation/types';

vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));

function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

afterEach(() => {
  Reflect.deleteProperty(navigator, 'clipboard');
  Reflect.deleteProperty(document, 'execCommand');
});

const reply = (patch: Partial<AssistantMessage>): AssistantMessage => ({
  id: 'a-1',
  role: 'assistant',
  isStreaming: false,
  blocks: [
    { kind: 'text', id: 't-1', content: 'Intro with **bold**.\n' },
    {
      kind: 'tool',
      id: 's-1',
      phase: { kind: 'tool', callId: 'c', label: 'Searched', active: false, startedAt: 0, data: {} },
    },
    { kind: 'text', id: 't-2', content: '```py\nprint(1)\n```' },
  ],
  ...patch,
});

describe('Copy on code blocks', () => {
  it('copies the code as written, is reachable by keyboard and reads "Copied" for a moment', async () => {
    const written: string[] = [];
    stubClipboard(async (text) => void written.push(text));
    render(<Markdown content={'Before\n\n```ts\nconst a = 1;\n\nconst b = "<b>";\n```\n'} />);
    const button = screen.getByRole('button', { name: 'Copy' });
    await userEvent.tab();
    expect(button).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    expect(written).toEqual(['const a = 1;\n\nconst b = "<b>";']);
    expect(button).toHaveTextContent('Copied');
    await vi.waitFor(() => expect(button).toHaveTextContent(/^Copy$/), { timeout: COPIED_FOR_MS * 3 });
  });

  it('says nothing was copied when the clipboard refuses and the fallback fails too', async () => {
    stubClipboard(() => Promise.reject(new Error('denied')));
    const execCommand = vi.fn(() => false);
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    render(<Markdown content={'```\nx\n```'} />);
    const button = screen.getByRole('button', { name: 'Copy' });
    await act(async () => fireEvent.click(button));
    expect(execCommand).toHaveBeenCalledWith('copy');
    expect(button).toHaveTextContent('Copy');
    expect(button).not.toHaveTextContent('Copied');
  });
});

describe('copyText', () => {
  it('falls back to copying a selection and gives the focus back', async () => {
    const execCommand = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    const { getByRole } = render(<input aria-label="before" />);
    getByRole('textbox').focus();
    await expect(copyText('hello')).resolves.toBe(true);
    expect(execCommand).toHaveBeenCalledWith('copy');
    expect(getByRole('textbox')).toHaveFocus();
    expect(document.querySelectorAll('textarea')).toHaveLength(0);
  });
});

describe('Copy reply', () => {
  it.each([
    ['a finished reply', reply({}), true],
    ['a reply still streaming', reply({ isStreaming: true }), false],
    ['a reply with steps only', reply({ blocks: reply({}).blocks.slice(1, 2) }), false],
  ])('%s', (_name, message, shown) => {
    render(<MessageRow message={message} animate={false} />);
    expect(screen.queryByRole('button', { name: 'Copy reply' }) !== null).toBe(shown);
  });

  it('copies the Markdown of the text blocks, not the rendered text', async () => {
    const written: string[] = [];
    stubClipboard(async (text) => void written.push(text));
    render(<MessageRow message={reply({})} animate={false} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy reply' })));
    expect(written).toEqual(['Intro with **bold**.\n\n```py\nprint(1)\n```']);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
  });
});
