import { useEffect, useRef } from 'react';

/** Something open above the conversation that takes Escape for itself (a dialog, a menu, a list). */
const ESCAPE_OWNERS = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';

/**
 * While a reply streams, Escape anywhere in the window stops it (the text box is locked meanwhile, so
 * the key cannot wait for it to have focus). A dialog, menu or list that is open, or a search box being
 * typed in, keeps Escape for closing itself, and so does any handler that took the key first.
 */
export function useStopOnEscape(streaming: boolean, stop: () => void): void {
  const latest = useRef(stop);
  latest.current = stop;
  useEffect(() => {
    if (!streaming) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
      if (document.querySelector(ESCAPE_OWNERS)) return;
      if (event.target instanceof Element && event.target.closest('[role="search"]')) return;
      event.preventDefault();
      latest.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [streaming]);
}
