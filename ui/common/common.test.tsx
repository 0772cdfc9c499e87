// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ActionMenu } from './ActionMenu';
import { ConfirmDialogHost, useConfirm, type ConfirmRequest } from './ConfirmDialog';
import { fitTooltip, Tooltip, tooltipPlacement } from './Tooltip';

function Asker({ request, onAnswer }: { request: ConfirmRequest; onAnswer: (value: boolean) => void }) {
  const confirm = useConfirm();
  return (
    <button type="button" onClick={() => void confirm(request).then(onAnswer)}>
      ask {request.title}
    </button>
  );
}

function renderAsk(request: ConfirmRequest) {
  const onAnswer = vi.fn();
  render(
    <ConfirmDialogHost>
      <Asker request={request} onAnswer={onAnswer} />
    </ConfirmDialogHost>,
  );
  return onAnswer;
}

describe('ConfirmDialog', () => {
  it('is an alert dialog with title, body and default labels, focused on cancel', async () => {
    renderAsk({ title: 'Delete it?', body: 'Gone for good.' });
    await userEvent.click(screen.getByText('ask Delete it?'));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog).toHaveTextContent('Delete it?');
    expect(dialog).toHaveTextContent('Gone for good.');
    const buttons = Array.from(dialog.querySelectorAll('button')).map((b) => b.textContent);
    expect(buttons).toEqual(['Cancel', 'Confirm']);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
  });

  it.each([
    ['the confirm button', async () => userEvent.click(screen.getByRole('button', { name: 'Delete' })), true],
    ['the cancel button', async () => userEvent.click(screen.getByRole('button', { name: 'Keep' })), false],
    ['Escape', async () => userEvent.keyboard('{Escape}'), false],
  ])('answers through %s', async (_name, act, expected) => {
    const onAnswer = renderAsk({ title: 'Q', confirmLabel: 'Delete', cancelLabel: 'Keep', danger: true });
    await userEvent.click(screen.getByText('ask Q'));
    await act();
    await vi.waitFor(() => expect(onAnswer).toHaveBeenCalledWith(expected));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('ignores pointer presses outside the dialog', async () => {
    const onAnswer = renderAsk({ title: 'Q' });
    await userEvent.click(screen.getByText('ask Q'));
    fireEvent.pointerDown(document.body);
    fireEvent.click(document.body);
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('shows one request at a time: a new one replaces the old, which answers false', async () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <ConfirmDialogHost>
        <Asker request={{ title: 'First' }} onAnswer={first} />
        <Asker request={{ title: 'Second' }} onAnswer={second} />
      </ConfirmDialogHost>,
    );
    fireEvent.click(screen.getByText('ask First'));
    fireEvent.click(screen.getByText('ask Second'));
    await vi.waitFor(() => expect(first).toHaveBeenCalledWith(false));
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Second');
    await userEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await vi.waitFor(() => expect(second).toHaveBeenCalledWith(true));
  });
});

describe('focus after a question closes', () => {
  function Page({ composerDisabled = false }: { composerDisabled?: boolean }) {
    const confirm = useConfirm();
    const [asking, setAsking] = useState(true);
    return (
      <>
        <button type="button" data-focus-home="secondary">
          New chat
        </button>
        <textarea aria-label="Message" data-focus-home="primary" disabled={composerDisabled} />
        {asking ? (
          <button
            type="button"
            onClick={() => void confirm({ title: 'Delete?' }).then(() => setAsking(false))}
          >
            delete
          </button>
        ) : null}
        <button type="button" onClick={() => void confirm({ title: 'Keep?' })}>
          stays
        </button>
      </>
    );
  }

  it.each([
    ['the asking control is still there', 'stays', false, 'stays'],
    ['the asking control went away', 'delete', false, 'Message'],
    ['it went away and the composer is locked', 'delete', true, 'New chat'],
  ])('%s: the focus lands on %s', async (_name, asker, composerDisabled, expected) => {
    render(
      <ConfirmDialogHost>
        <Page composerDisabled={composerDisabled} />
      </ConfirmDialogHost>,
    );
    await userEvent.click(screen.getByRole('button', { name: asker }));
    await userEvent.click(await screen.findByRole('button', { name: 'Confirm' }));
    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    await vi.waitFor(() =>
      expect(document.activeElement).toBe(
        screen.getAllByRole(expected === 'Message' ? 'textbox' : 'button', { name: expected })[0],
      ),
    );
  });
});

describe('ActionMenu', () => {
  function Row({ onRow, onDelete }: { onRow: () => void; onDelete: () => void }) {
    return (
      <div role="button" tabIndex={0} onClick={onRow}>
        row
        <ActionMenu
          ariaLabel="Actions for Row"
          items={[
            { label: 'Rename', onSelect: vi.fn(), disabled: true },
            { label: 'Delete', shortcut: 'D', danger: true, onSelect: onDelete },
          ]}
        />
      </div>
    );
  }

  it('opens from its labelled trigger without activating the row, and selects by click', async () => {
    const onRow = vi.fn();
    const onDelete = vi.fn();
    render(<Row onRow={onRow} onDelete={onDelete} />);
    await userEvent.click(screen.getByRole('button', { name: 'Actions for Row' }));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('menuitem', { name: /Delete/ }));
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(onRow).not.toHaveBeenCalled();
  });

  it('hides the shortcut hint from assistive technology and does not return focus to the trigger', async () => {
    render(<Row onRow={vi.fn()} onDelete={vi.fn()} />);
    const trigger = screen.getByRole('button', { name: 'Actions for Row' });
    await userEvent.click(trigger);
    expect(screen.getByText('D')).toHaveAttribute('aria-hidden', 'true');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).not.toHaveFocus();
  });

  it('moves by typeahead and skips disabled items', async () => {
    const onDelete = vi.fn();
    render(<Row onRow={vi.fn()} onDelete={onDelete} />);
    screen.getByRole('button', { name: 'Actions for Row' }).focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.keyboard('d');
    expect(screen.getByRole('menuitem', { name: /Delete/ })).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    expect(onDelete).toHaveBeenCalledTimes(1);
  });
});

describe('Tooltip', () => {
  function Labelled() {
    const [label, setLabel] = useState('Close sidebar');
    return (
      <>
        <Tooltip label={label}>
          <button type="button" aria-label={label}>
            <svg />
          </button>
        </Tooltip>
        <button type="button" onClick={() => setLabel('Open sidebar')}>
          flip
        </button>
      </>
    );
  }

  it('shows after 200 ms of hovering, hides on leave and on a label change, never on focus', () => {
    vi.useFakeTimers();
    try {
      render(<Labelled />);
      const target = screen.getByRole('button', { name: 'Close sidebar' });
      act(() => target.focus());
      act(() => void vi.advanceTimersByTime(500));
      expect(screen.queryByRole('tooltip')).toBeNull();

      fireEvent.pointerEnter(target);
      act(() => void vi.advanceTimersByTime(199));
      expect(screen.queryByRole('tooltip')).toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      expect(screen.getByRole('tooltip')).toHaveTextContent('Close sidebar');
      expect(screen.getByRole('tooltip').closest('.overlay-layer')?.parentElement).toBe(document.body);

      fireEvent.pointerLeave(target);
      expect(screen.queryByRole('tooltip')).toBeNull();

      fireEvent.pointerEnter(target);
      fireEvent.pointerLeave(target);
      act(() => void vi.advanceTimersByTime(300));
      expect(screen.queryByRole('tooltip')).toBeNull();

      fireEvent.pointerEnter(target);
      act(() => void vi.advanceTimersByTime(200));
      fireEvent.click(screen.getByText('flip'));
      expect(screen.queryByRole('tooltip')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('tooltipPlacement', () => {
  const rect = (top: number, height: number, right: number) => ({ top, height, right }) as DOMRect;

  it.each([
    ['beside the first child', true, { top: 110, left: 70 }],
    ['beside the element itself when it has no child element', false, { top: 120, left: 210 }],
  ])('%s', (_name, withChild, expected) => {
    const wrapped = document.createElement('button');
    wrapped.getBoundingClientRect = () => rect(100, 40, 200);
    if (withChild) {
      const icon = document.createElement('span');
      icon.getBoundingClientRect = () => rect(100, 20, 60);
      wrapped.append(icon);
    }
    expect(tooltipPlacement(wrapped)).toEqual(expected);
  });
});

describe('fitTooltip', () => {
  const window = { width: 800, height: 600 };
  const tip = { width: 300, height: 30 };
  it.each([
    ['fits to the right: unchanged', { top: 100, left: 200 }, { left: 190 }, { top: 100, left: 200 }],
    [
      'crosses the right edge: flips to the left side',
      { top: 45, left: 758 },
      { left: 640 },
      { top: 45, left: 330 },
    ],
    [
      'no room on either side: flipped, then held at the left margin',
      { top: 45, left: 520 },
      { left: 200 },
      { top: 45, left: 8 },
    ],
    ['above the top edge: pushed down', { top: 4, left: 100 }, { left: 50 }, { top: 23, left: 100 }],
    ['below the bottom edge: pushed up', { top: 598, left: 100 }, { left: 50 }, { top: 577, left: 100 }],
  ])('%s', (_name, placement, target, expected) => {
    expect(fitTooltip(placement, tip, target, window)).toEqual(expected);
  });
});

describe('Tooltip near the window edge', () => {
  it('is drawn on the left of a control at the right edge, fully inside the window', () => {
    vi.useFakeTimers();
    const original = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function (this: Element) {
      const box = (left: number, top: number, width: number, height: number) =>
        ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect;
      if (this.classList.contains('tooltip')) return box(0, 0, 320, 28);
      if (this.tagName === 'BUTTON') return box(window.innerWidth - 60, 20, 50, 24);
      return original.call(this);
    };
    try {
      render(
        <Tooltip label="3 model calls · 1.2K tokens, including memory consults">
          <button type="button">Cost</button>
        </Tooltip>,
      );
      fireEvent.pointerEnter(screen.getByRole('button', { name: 'Cost' }));
      act(() => void vi.advanceTimersByTime(200));
      const position = screen.getByRole('tooltip').parentElement as HTMLElement;
      const left = parseFloat(position.style.left);
      expect(left).toBe(window.innerWidth - 60 - 10 - 320);
      expect(left + 320).toBeLessThanOrEqual(window.innerWidth);
      expect(position.style.visibility).toBe('');
    } finally {
      Element.prototype.getBoundingClientRect = original;
      vi.useRealTimers();
    }
  });
});
