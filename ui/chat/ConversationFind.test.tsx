// @vitest-environment jsdom
import '../../tests/support/dom';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { ConversationFind } from './ConversationFind';

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <textarea aria-label="Message" onKeyDown={(event) => event.key === 'f' && setOpen(true)} />
      <button type="button">Elsewhere</button>
      {open ? (
        <ConversationFind
          matches={[]}
          query=""
          onQuery={() => undefined}
          current={0}
          onCurrent={() => undefined}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}

describe('the find bar', () => {
  it.each([
    ['Escape', (input: HTMLElement) => fireEvent.keyDown(input, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close search' }))],
  ])('gives the keyboard back to where it was when closed with %s', (_name, close) => {
    render(<Page />);
    const composer = screen.getByRole('textbox', { name: 'Message' });
    composer.focus();
    fireEvent.keyDown(composer, { key: 'f' });
    const input = screen.getByRole('searchbox', { name: 'Find in conversation' });
    expect(document.activeElement).toBe(input);
    close(input);
    expect(screen.queryByRole('search')).toBeNull();
    expect(document.activeElement).toBe(composer);
  });

  it('leaves focus alone when the person already moved it elsewhere', () => {
    render(<Page />);
    const composer = screen.getByRole('textbox', { name: 'Message' });
    composer.focus();
    fireEvent.keyDown(composer, { key: 'f' });
    const elsewhere = screen.getByRole('button', { name: 'Elsewhere' });
    elsewhere.focus();
    fireEvent.keyDown(composer, { key: 'x' });
    fireEvent.click(screen.getByRole('button', { name: 'Close search' }));
    expect(document.activeElement).toBe(elsewhere);
  });
});
