// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { replaceStores } from '../../client/stores';
import { blockedStore, createMemoryStore, type FakeStorage } from '../../tests/support/storage';
import { Composer } from './Composer';
import type { ModelInfo } from '../../client/endpoints/models';

const models: ModelInfo[] = [
  { id: 'sonnet', displayName: 'Sonnet', provider: 'anthropic', available: true },
  { id: 'opus', displayName: 'Opus', provider: 'anthropic', available: true },
  { id: 'gpt-4.1', displayName: 'GPT-4.1', provider: 'openai', available: false },
];

let tab: FakeStorage;
beforeEach(() => {
  tab = createMemoryStore();
  replaceStores({ tab });
});
afterEach(() => replaceStores({ tab: null }));

function renderComposer(props: Partial<Parameters<typeof Composer>[0]> = {}) {
  const onSend = vi.fn<(text: string) => Promise<{ preserveDraft?: boolean } | void>>(() =>
    Promise.resolve({ preserveDraft: false }),
  );
  const utils = render(
    <Composer
      onSend={onSend}
      disabled={false}
      models={models}
      selectedModelId="sonnet"
      onModelSelect={vi.fn()}
      anonymous={false}
      draftKey="thread-a"
      {...props}
    />,
  );
  return { onSend, box: screen.getByRole('textbox', { name: 'Message' }), ...utils };
}

describe('Composer keys and sending', () => {
  it('sends the trimmed text on Enter, clears the box and the stored draft', async () => {
    const { onSend, box } = renderComposer();
    await userEvent.type(box, '  hello  ');
    expect(tab.getItem('chat-draft:thread-a')).toBe('  hello  ');
    await userEvent.keyboard('{Enter}');
    expect(onSend).toHaveBeenCalledWith('hello');
    expect(box).toHaveValue('');
    expect(tab.getItem('chat-draft:thread-a')).toBeNull();
  });

  it('inserts a line break on Shift+Enter', async () => {
    const { onSend, box } = renderComposer();
    await userEvent.type(box, 'a{Shift>}{Enter}{/Shift}b');
    expect(box).toHaveValue('a\nb');
    expect(onSend).not.toHaveBeenCalled();
  });

  it('does nothing for a draft of blanks and line breaks', async () => {
    const { onSend, box } = renderComposer();
    await userEvent.type(box, '  {Shift>}{Enter}{/Shift}  ');
    await userEvent.keyboard('{Enter}');
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Send message' })).toBeDisabled();
  });

  it('sends once for a double Enter', async () => {
    let finish: () => void = () => undefined;
    const onSend = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { box } = renderComposer({ onSend });
    fireEvent.change(box, { target: { value: 'once' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.keyDown(box, { key: 'Enter' });
    await act(async () => finish());
    expect(onSend).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['raises', () => Promise.reject(new Error('boom')), 'word'],
    [
      'is declined with the draft kept',
      () => Promise.resolve({ completed: false, preserveDraft: true }),
      'word',
    ],
    ['is taken', () => Promise.resolve({ completed: true, preserveDraft: false }), ''],
    ['is declined for good', () => Promise.resolve({ completed: false, preserveDraft: false }), ''],
  ])('after a send that %s the box holds "%s"', async (_name, answer, left) => {
    const onSend = vi.fn(answer);
    const { box } = renderComposer({ onSend });
    await userEvent.type(box, ' word {Enter}');
    await vi.waitFor(() => expect(onSend).toHaveBeenCalledWith('word'));
    await vi.waitFor(() => expect(box).toHaveValue(left));
    expect(tab.getItem('chat-draft:thread-a')).toBe(left === '' ? null : left);
  });

  it('never writes a returned text over what was typed meanwhile', async () => {
    let decline: () => void = () => undefined;
    const onSend = vi.fn(
      () =>
        new Promise<{ preserveDraft: boolean }>(
          (resolve) => (decline = () => resolve({ preserveDraft: true })),
        ),
    );
    const { box } = renderComposer({ onSend });
    await userEvent.type(box, 'first{Enter}');
    fireEvent.change(box, { target: { value: 'second' } });
    await act(async () => decline());
    expect(box).toHaveValue('second');
  });

  it('holds the send while a reason blocks it, and says why', async () => {
    const { box, onSend, rerender } = renderComposer({ sendBlocked: 'Loading preferences…' });
    expect(screen.getByRole('status')).toHaveTextContent('Loading preferences…');
    await userEvent.type(box, 'private{Enter}');
    expect(onSend).not.toHaveBeenCalled();
    expect(box).toHaveValue('private');
    expect(screen.getByRole('button', { name: 'Send message' })).toBeDisabled();
    rerender(
      <Composer
        onSend={onSend}
        disabled={false}
        models={models}
        selectedModelId="sonnet"
        onModelSelect={vi.fn()}
        anonymous
        draftKey="thread-a"
      />,
    );
    expect(screen.queryByText('Loading preferences…')).toBeNull();
    await userEvent.type(box, '{Enter}');
    expect(onSend).toHaveBeenCalledWith('private');
  });

  it('locks every control while disabled and keeps the draft visible', () => {
    tab.setItem('chat-draft:thread-a', 'kept');
    renderComposer({ disabled: true, onAnonymousToggle: vi.fn() });
    expect(screen.getByRole('textbox', { name: 'Message' })).toBeDisabled();
    expect(screen.getByRole('textbox', { name: 'Message' })).toHaveValue('kept');
    expect(screen.getByRole('button', { name: 'Send message' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Sonnet' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Turn on anonymous mode' })).toBeDisabled();
  });

  it('gives the focus back to the box when the reply ends, if it was typed in', async () => {
    const { box, rerender, onSend } = renderComposer();
    await userEvent.type(box, 'hello{Enter}');
    expect(onSend).toHaveBeenCalled();
    const props = {
      onSend,
      models,
      selectedModelId: 'sonnet',
      onModelSelect: vi.fn(),
      anonymous: false,
      draftKey: 'thread-a',
    };
    rerender(<Composer {...props} disabled />);
    act(() => box.blur());
    rerender(<Composer {...props} disabled={false} />);
    expect(box).toHaveFocus();
  });

  it('announces its placeholder, label and key shortcut and shows the disclaimer', () => {
    const { box } = renderComposer();
    expect(box).toHaveAttribute('placeholder', 'Reply...');
    expect(box).toHaveAttribute('aria-keyshortcuts', 'Enter');
    expect(screen.getByText('Tavrin can make mistakes. Please double-check responses.')).toBeInTheDocument();
  });
});

describe('Composer drafts', () => {
  it('restores the draft of its own key and starts empty for a new key', () => {
    tab.setItem('chat-draft:thread-a', 'draft of A');
    const { box, unmount } = renderComposer({ draftKey: 'thread-a' });
    expect(box).toHaveValue('draft of A');
    unmount();
    expect(renderComposer({ draftKey: 'conv-new' }).box).toHaveValue('');
  });

  it('keeps the draft in memory when the store is blocked', async () => {
    replaceStores({ tab: blockedStore() });
    const { box } = renderComposer();
    await userEvent.type(box, 'still here');
    expect(box).toHaveValue('still here');
  });

  it('moves the draft with its conversation when the conversation gets its thread id', async () => {
    const props = {
      onSend: vi.fn(async () => undefined),
      disabled: false,
      models,
      selectedModelId: 'sonnet',
      onModelSelect: vi.fn(),
      anonymous: false,
    };
    const { rerender } = render(<Composer {...props} draftKey="conv-new" />);
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'follow-up');
    expect(tab.entries()).toEqual({ 'chat-draft:conv-new': 'follow-up' });
    rerender(<Composer {...props} draftKey="thread-9" />);
    expect(tab.entries()).toEqual({ 'chat-draft:thread-9': 'follow-up' });
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), '!');
    expect(tab.entries()).toEqual({ 'chat-draft:thread-9': 'follow-up!' });
  });

  it('stores nothing without a draft key', async () => {
    const { box } = renderComposer({ draftKey: undefined });
    await userEvent.type(box, 'x');
    expect(tab.entries()).toEqual({});
  });
});

describe('incognito switch', () => {
  it.each([
    [false, 'Turn on anonymous mode', true],
    [true, 'Anonymous mode on — turn off', false],
  ])('anonymous %s reads "%s" and asks for %s', async (anonymous, label, next) => {
    const onAnonymousToggle = vi.fn();
    renderComposer({ anonymous, onAnonymousToggle });
    const button = screen.getByRole('button', { name: label });
    expect(button).toHaveAttribute('aria-pressed', String(anonymous));
    await userEvent.click(button);
    expect(onAnonymousToggle).toHaveBeenCalledWith(next);
  });

  it('stays put while locked, and its tooltip and description say why', async () => {
    vi.useFakeTimers();
    try {
      const onAnonymousToggle = vi.fn();
      renderComposer({ onAnonymousToggle, anonymousLocked: 'This conversation is already saved' });
      const button = screen.getByRole('button', { name: 'Turn on anonymous mode' });
      expect(button).toHaveAttribute('aria-disabled', 'true');
      expect(button).toHaveAttribute('aria-description', 'This conversation is already saved');
      fireEvent.click(button);
      expect(onAnonymousToggle).not.toHaveBeenCalled();
      act(() => void button.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
      act(() => void vi.advanceTimersByTime(200));
      expect(screen.getByRole('tooltip')).toHaveTextContent('This conversation is already saved');
    } finally {
      vi.useRealTimers();
    }
  });

  it('is absent without a toggle action', () => {
    renderComposer();
    expect(screen.queryByRole('button', { name: /anonymous/i })).toBeNull();
  });
});

describe('ModelSelector', () => {
  it('shows the id when the selection is not in the list, and nothing without models', () => {
    const { unmount } = renderComposer({ selectedModelId: 'mystery' });
    expect(screen.getByRole('button', { name: 'mystery' })).toBeInTheDocument();
    unmount();
    renderComposer({ models: [] });
    expect(screen.queryByRole('button', { name: 'Sonnet' })).toBeNull();
  });

  it('chooses an available model and closes; an unavailable one cannot be chosen', async () => {
    const onModelSelect = vi.fn();
    renderComposer({ onModelSelect });
    await userEvent.click(screen.getByRole('button', { name: 'Sonnet' }));
    const unavailable = screen.getByRole('option', { name: /GPT-4.1/ });
    expect(unavailable).toBeDisabled();
    await userEvent.click(unavailable);
    expect(onModelSelect).not.toHaveBeenCalled();
    expect(screen.getByRole('option', { name: /Sonnet/ })).toHaveAttribute('aria-selected', 'true');
    await userEvent.click(screen.getByRole('option', { name: /Opus/ }));
    expect(onModelSelect).toHaveBeenCalledWith('opus');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a click outside', () => fireEvent.pointerDown(document.body)],
  ])('closes on %s without changing the choice', async (_name, close) => {
    const onModelSelect = vi.fn();
    renderComposer({ onModelSelect });
    await userEvent.click(screen.getByRole('button', { name: 'Sonnet' }));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    act(close);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onModelSelect).not.toHaveBeenCalled();
  });

  it('moves the focus into the list, skips unavailable models by arrow keys and returns to the trigger', async () => {
    const onModelSelect = vi.fn();
    renderComposer({
      onModelSelect,
      models: [...models, { id: 'haiku', displayName: 'Haiku', provider: 'anthropic', available: true }],
    });
    const trigger = screen.getByRole('button', { name: 'Sonnet' });
    trigger.focus();
    await userEvent.keyboard('{Enter}');
    expect(screen.getByRole('option', { name: /Sonnet/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('option', { name: /Opus/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('option', { name: /Haiku/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('option', { name: /Sonnet/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowUp}{ArrowUp}');
    expect(screen.getByRole('option', { name: /Opus/ })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger).toHaveFocus();
    expect(onModelSelect).not.toHaveBeenCalled();

    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('option', { name: /Sonnet/ })).toHaveFocus();
    await userEvent.keyboard('{End}{Enter}');
    expect(onModelSelect).toHaveBeenCalledWith('haiku');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger).toHaveFocus();
  });
});
