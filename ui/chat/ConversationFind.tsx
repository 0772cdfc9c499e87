import { useEffect, useRef } from 'react';
import { ChevronDown } from '../common/icons';
import './find.css';

interface ConversationFindProps {
  /** Messages holding the query, in order; recomputed by the owner as the query changes. */
  matches: readonly number[];
  query: string;
  onQuery: (query: string) => void;
  /** The match to show, as a position within `matches`. */
  current: number;
  onCurrent: (position: number) => void;
  onClose: () => void;
}

/**
 * The conversation's own find bar. The list draws only the rows near the view, which the browser's
 * find cannot see, so the conversation searches its messages itself and scrolls to each match.
 */
export function ConversationFind({
  matches,
  query,
  onQuery,
  current,
  onCurrent,
  onClose,
}: ConversationFindProps) {
  const input = useRef<HTMLInputElement | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const before = document.activeElement;
    input.current?.focus();
    input.current?.select();
    const root = bar.current;
    return () => {
      // Closing hands the keyboard back to where the person was (the composer, a reply), as a
      // browser's own find bar does, instead of leaving focus on the page.
      const now = document.activeElement;
      const lost = now === null || now === document.body || (root?.contains(now) ?? false);
      if (lost && before instanceof HTMLElement && before !== document.body && before.isConnected) {
        before.focus();
      }
    };
  }, []);
  const step = (by: number) => {
    if (matches.length > 0) onCurrent((current + by + matches.length) % matches.length);
  };
  const status =
    query.trim() === '' ? '' : matches.length === 0 ? 'No matches' : `${current + 1} of ${matches.length}`;
  return (
    <div ref={bar} className="conversation-find" role="search">
      <input
        ref={input}
        type="search"
        aria-label="Find in conversation"
        placeholder="Find in conversation"
        value={query}
        onChange={(event) => onQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            step(event.shiftKey ? -1 : 1);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          }
        }}
      />
      <span className="conversation-find-status" role="status" aria-live="polite">
        {status}
      </span>
      <button
        type="button"
        aria-label="Previous match"
        disabled={matches.length === 0}
        onClick={() => step(-1)}
      >
        <ChevronDown size={14} aria-hidden="true" className="conversation-find-up" />
      </button>
      <button type="button" aria-label="Next match" disabled={matches.length === 0} onClick={() => step(1)}>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      <button type="button" aria-label="Close search" onClick={onClose}>
        <span aria-hidden="true">×</span>
      </button>
    </div>
  );
}

/** Whether a key press asks for the find bar (Ctrl+F, or Cmd+F on a Mac keyboard). */
export function isFindShortcut(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f';
}
