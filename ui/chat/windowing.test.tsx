// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageList } from './MessageList';
import { loadMarkdown, ReplyMarkdown } from './ReplyMarkdown';
import { DRAW_WHOLE_UP_TO_ROWS, MIN_MARGIN_PX, listItems, rangeAround, rowOffsets } from './windowing';
import { findMessages } from './conversationSearch';
import type { ChatMessage } from '../../client/conversation/types';

vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));

describe('row bookkeeping', () => {
  it('places rows by measured heights, estimating the rest, with the gaps between them', () => {
    expect(rowOffsets([10, undefined, 30], 20, 5)).toEqual([0, 15, 40, 70]);
    expect(rowOffsets([], 20, 5)).toEqual([0]);
  });

  it.each([
    // offsets of ten 100 px rows; view 250 px high; margin 100 px
    ['at the top', 0, { start: 0, end: 4 }],
    ['in the middle', 450, { start: 3, end: 9 }],
    ['at the end', 750, { start: 6, end: 10 }],
  ])('draws the rows near the view %s', (_name, top, range) => {
    const offsets = rowOffsets(new Array<number>(10).fill(100), 100, 0);
    expect(rangeAround(offsets, top, 250, 100)).toEqual(range);
  });

  it('replaces the rows left out by spaces of their height, keeping kept rows in order', () => {
    const offsets = rowOffsets([10, 10, 10, 10, 10, 10], 10, 2);
    expect(listItems({ start: 2, end: 4 }, [5], offsets, 2)).toEqual([
      { kind: 'space', key: 'space-0', height: 22 },
      { kind: 'row', index: 2 },
      { kind: 'row', index: 3 },
      { kind: 'space', key: 'space-4', height: 10 },
      { kind: 'row', index: 5 },
    ]);
  });
});

const VIEW = 500;
/** A small layout engine: rows as high as `heightOf` says, spaces as their style says, no gaps. */
function installLayout(heightOf: (id: string) => number) {
  let scrollTop = 0;
  const area = () => document.querySelector<HTMLElement>('.message-scroll');
  const column = () => document.querySelector<HTMLElement>('.message-column');
  const heightOfElement = (element: Element): number => {
    const id = (element as HTMLElement).dataset?.messageId;
    if (id !== undefined) return heightOf(id);
    const style = (element as HTMLElement).style?.height;
    return style ? Number.parseFloat(style) : 0;
  };
  const contentHeight = () =>
    [...(column()?.children ?? [])].reduce((sum, child) => sum + heightOfElement(child), 0);
  const maxTop = () => Math.max(0, contentHeight() - VIEW);
  const topInContent = (element: Element): number => {
    let top = 0;
    for (const child of column()?.children ?? []) {
      if (child === element || child.contains(element)) return top;
      top += heightOfElement(child);
    }
    return 0;
  };
  const saved = new Map<string, PropertyDescriptor | undefined>();
  const define = (name: string, descriptor: PropertyDescriptor) => {
    saved.set(name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name));
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, ...descriptor });
  };
  const isArea = (element: HTMLElement) => element.classList.contains('message-scroll');
  define('scrollTop', {
    get(this: HTMLElement) {
      return isArea(this) ? scrollTop : 0;
    },
    set(this: HTMLElement, value: number) {
      if (isArea(this)) scrollTop = Math.min(Math.max(0, value), maxTop());
    },
  });
  define('scrollHeight', {
    get(this: HTMLElement) {
      return isArea(this) ? contentHeight() : 0;
    },
  });
  define('clientHeight', {
    get(this: HTMLElement) {
      return isArea(this) ? VIEW : 0;
    },
  });
  define('scrollTo', {
    value(this: HTMLElement, options: ScrollToOptions) {
      this.scrollTop = options.top ?? this.scrollTop;
    },
  });
  define('scrollIntoView', {
    value(this: HTMLElement) {
      const target = area();
      if (target) target.scrollTop = topInContent(this) - (VIEW - heightOfElement(this)) / 2;
    },
  });
  define('getBoundingClientRect', {
    value(this: HTMLElement) {
      if (isArea(this) || !column()?.contains(this)) return new DOMRect(0, 0, 700, VIEW);
      const top = topInContent(this) - scrollTop;
      return new DOMRect(0, top, 700, heightOfElement(this));
    },
  });
  return {
    restore: () => {
      for (const [name, descriptor] of saved) {
        if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
        else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
      }
    },
    top: () => scrollTop,
    /** The reader scrolls (a wheel turn, then the scroll it causes). */
    scrollTo: (top: number) => {
      const target = area();
      if (!target) return;
      fireEvent.wheel(target);
      act(() => {
        target.scrollTop = top;
        fireEvent.scroll(target);
      });
    },
    atEnd: () => scrollTop >= maxTop() - 1,
    topOf: (id: string) => {
      const row = document.querySelector(`[data-message-id="${id}"]`);
      return row ? row.getBoundingClientRect().top : null;
    },
  };
}

const user = (i: number, content = `question ${i}`): ChatMessage => ({ id: `m${i}`, role: 'user', content });
const reply = (i: number, content = `answer ${i}`): ChatMessage => ({
  id: `m${i}`,
  role: 'assistant',
  blocks: [{ kind: 'text', id: `t${i}`, content }],
  isStreaming: false,
});
const conversation = (count: number, from = 0) =>
  Array.from({ length: count }, (_, k) => (k % 2 === 0 ? user(from + k) : reply(from + k)));

const drawnIds = () =>
  [...document.querySelectorAll<HTMLElement>('.message-column > [data-message-id]')].map(
    (row) => row.dataset.messageId,
  );
const positions = () =>
  [...document.querySelectorAll('.message-column > [data-message-id]')].map((row) =>
    Number(row.getAttribute('aria-posinset')),
  );

describe('MessageList with a long conversation', () => {
  let layout: ReturnType<typeof installLayout>;
  // Rows of uneven height, so estimates for rows never drawn are wrong in both directions.
  const heightOf = (id: string) => (Number(id.slice(1)) % 3 === 0 ? 240 : 60);
  beforeEach(() => {
    layout = installLayout(heightOf);
  });
  afterEach(() => layout.restore());
  // The Markdown code arrives as a conversation opens; here it is in place before the list is drawn.
  beforeAll(async () => {
    await loadMarkdown();
    const { unmount } = render(<ReplyMarkdown content="**warm**" />);
    await screen.findByText('warm', { selector: 'strong' });
    unmount();
  });

  it('opens at the latest message with only the rows near the view drawn and in order', () => {
    const messages = conversation(1000);
    render(<MessageList messages={messages} isStreaming={false} openAtLatest />);
    const ids = drawnIds();
    expect(ids).toContain('m999');
    expect(ids).not.toContain('m0');
    expect(ids.length).toBeLessThan(60);
    expect(layout.atEnd()).toBe(true);
    expect(positions()).toEqual([...positions()].sort((a, b) => a - b));
    expect(positions().at(-1)).toBe(1000);
    expect(document.querySelector('[data-message-id="m999"]')).toHaveAttribute('aria-setsize', '1000');
    expect(document.querySelectorAll('.message-enter')).toHaveLength(0);

    layout.scrollTo(0);
    expect(drawnIds()).toContain('m0');
    expect(drawnIds()).not.toContain('m999');
    expect(positions()[0]).toBe(1);
  });

  it('draws only the visible rows in the task that opens a long conversation, the rows beyond in later ones', () => {
    vi.useFakeTimers();
    try {
      const messages = conversation(1000).map((message, i) =>
        i === 993 ? reply(i, 'some **bold** text') : message,
      );
      render(<MessageList messages={messages} isStreaming={false} openAtLatest />);
      const drawnHeight = () => drawnIds().reduce((sum, id) => sum + heightOf(id as string), 0);
      expect(layout.atEnd()).toBe(true);
      expect(drawnHeight()).toBeLessThan(VIEW + 2 * 240);
      expect(drawnIds()).not.toContain('m993');
      for (let task = 0; task < 10; task += 1) act(() => vi.runOnlyPendingTimers());
      expect(drawnHeight()).toBeGreaterThanOrEqual(VIEW + MIN_MARGIN_PX);
      expect(layout.atEnd()).toBe(true);
      // A reply drawn only now is rendered as any other.
      expect(document.querySelector('[data-message-id="m993"] strong')).toHaveTextContent('bold');
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws a short conversation whole, even where a long reply puts its first rows far out of view', () => {
    const messages = conversation(DRAW_WHOLE_UP_TO_ROWS).map((message, i) =>
      i === DRAW_WHOLE_UP_TO_ROWS - 1 ? reply(i, 'long '.repeat(20000)) : message,
    );
    const { unmount } = render(<MessageList messages={messages} isStreaming={false} openAtLatest />);
    expect(drawnIds()).toEqual(messages.map((message) => message.id));
    unmount();
    render(
      <MessageList messages={conversation(DRAW_WHOLE_UP_TO_ROWS + 2)} isStreaming={false} openAtLatest />,
    );
    expect(drawnIds()).not.toContain('m0');
  });

  it("keeps the reader's place while rows above are drawn and turn out higher or lower than estimated", () => {
    render(<MessageList messages={conversation(600)} isStreaming={false} openAtLatest />);
    for (const top of [30000, 29000, 27500, 12000, 11200]) {
      layout.scrollTo(top);
      const first = drawnIds().find((id) => {
        const rowTop = layout.topOf(id as string);
        return rowTop !== null && rowTop + heightOf(id as string) > 0;
      }) as string;
      const seen = layout.topOf(first);
      // Drawing rows above the view must not move this one.
      layout.scrollTo(layout.top() - 300);
      expect(layout.topOf(first)).toBe((seen ?? 0) + 300);
    }
  });

  it('stays put for new messages while the reader is far up, and follows again after "Jump to latest"', () => {
    const messages = conversation(300);
    const { rerender } = render(<MessageList messages={messages} isStreaming={false} openAtLatest />);
    layout.scrollTo(1000);
    const place = layout.top();
    const more = [...messages, ...conversation(2, 300)];
    rerender(<MessageList messages={more} isStreaming={false} openAtLatest />);
    expect(layout.top()).toBe(place);
    expect(drawnIds()).not.toContain('m301');

    fireEvent.click(screen.getByRole('button', { name: 'Jump to latest' }));
    expect(drawnIds()).toContain('m301');
    expect(layout.atEnd()).toBe(true);

    const evenMore = [...more, ...conversation(2, 302)];
    rerender(<MessageList messages={evenMore} isStreaming={false} openAtLatest />);
    expect(drawnIds()).toContain('m303');
    expect(layout.atEnd()).toBe(true);
    expect(screen.queryByRole('button', { name: 'Jump to latest' })).toBeNull();
  });

  it('keeps the row holding the focus drawn when the reader scrolls away from it', () => {
    render(<MessageList messages={conversation(400)} isStreaming={false} openAtLatest />);
    const copy = screen.getAllByRole('button', { name: 'Copy reply' }).at(-1) as HTMLElement;
    copy.focus();
    layout.scrollTo(0);
    expect(document.activeElement).toBe(copy);
    expect(drawnIds()).toContain('m399');
    expect(drawnIds()).toContain('m0');
    expect(positions()).toEqual([...positions()].sort((a, b) => a - b));
  });

  it('plays the entry animation only for rows drawn since they arrived, never again after scrolling back', () => {
    const messages = conversation(DRAW_WHOLE_UP_TO_ROWS + 20);
    const { rerender } = render(
      <MessageList messages={messages.slice(0, 2)} isStreaming={false} openAtLatest={false} />,
    );
    expect(document.querySelectorAll('.message-enter')).toHaveLength(2);
    const animated = () =>
      [...document.querySelectorAll<HTMLElement>('.message-enter')].map((row) => row.dataset.messageId);
    rerender(<MessageList messages={messages.slice(0, 4)} isStreaming={false} openAtLatest={false} />);
    expect(animated()).toEqual(['m0', 'm1', 'm2', 'm3']);
    rerender(<MessageList messages={messages} isStreaming={false} openAtLatest={false} />);
    expect(animated()).toContain(`m${messages.length - 1}`);
    layout.scrollTo(0);
    expect(drawnIds()).toContain('m0');
    expect(animated()).toEqual([]);
    layout.scrollTo(100000);
    expect(drawnIds()).toContain(`m${messages.length - 1}`);
    expect(animated()).toEqual([]);
  });
});

describe('finding text in a long conversation', () => {
  let layout: ReturnType<typeof installLayout>;
  beforeEach(() => {
    layout = installLayout(() => 80);
  });
  afterEach(() => layout.restore());

  it('finds messages by their text, ignoring case, drawn or not', () => {
    const messages = [user(0, 'Where is the Kettle?'), reply(1, 'The **kettle** is here'), user(2, 'thanks')];
    expect(findMessages(messages, 'kettle')).toEqual([0, 1]);
    expect(findMessages(messages, 'KETTLE?')).toEqual([0]);
    expect(findMessages(messages, 'THANKS')).toEqual([2]);
    expect(findMessages(messages, '  ')).toEqual([]);
  });

  it('opens with Ctrl+F, scrolls to a match that was not drawn, steps between matches and closes with Escape', () => {
    const messages = conversation(500).map((message, i) =>
      i === 3 ? user(3, 'the blue heron') : i === 250 ? user(250, 'a Blue heron again') : message,
    );
    render(<MessageList messages={messages} isStreaming={false} openAtLatest />);
    expect(drawnIds()).not.toContain('m3');

    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    const input = screen.getByRole('searchbox', { name: 'Find in conversation' });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'heron' } });
    // The search starts from the latest match.
    expect(screen.getByRole('status')).toHaveTextContent('2 of 2');
    expect(document.querySelector('[data-find-current]')).toHaveAttribute('data-message-id', 'm250');

    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.getByRole('status')).toHaveTextContent('1 of 2');
    const current = document.querySelector<HTMLElement>('[data-find-current]');
    expect(current).toHaveAttribute('data-message-id', 'm3');
    const top = layout.topOf('m3') ?? -1;
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top).toBeLessThan(VIEW);

    fireEvent.change(input, { target: { value: 'pelican' } });
    expect(screen.getByRole('status')).toHaveTextContent('No matches');
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.queryByRole('search')).toBeNull();
    expect(document.querySelector('[data-find-current]')).toBeNull();
  });
});
