import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { searchConversations, snippetParts, type ConversationHit } from '../../client/endpoints/search';
import { Search, X } from '../common/icons';
import { formatRecentTime } from './formats';

/** Where a search result opens its conversation: the matching message, with the words to highlight. */
export interface SearchOpen {
  threadId: string;
  messageId: string | null;
  words: string;
}

export interface SidebarSearchProps {
  onOpen: (found: SearchOpen) => void;
  /** Changes each time the search shortcut asks for the box; the box then takes the focus. */
  focusRequest?: number;
  /** The announced key of the search shortcut ("Control+K" or "Meta+K"). */
  keyShortcut?: string;
  /** Called while the box holds text, so the sidebar shows the results instead of Recents. */
  onActive: (active: boolean) => void;
  search?: (text: string, signal: AbortSignal) => Promise<ConversationHit[]>;
}

// Typing pauses this long before a search goes out, so a fast typist sends one request, not one a key.
const TYPING_PAUSE_MS = 120;

type Found =
  | { status: 'idle' }
  | { status: 'searching' }
  | { status: 'done'; hits: ConversationHit[] }
  | { status: 'error' };

export function SidebarSearch({ onOpen, focusRequest, keyShortcut, onActive, search }: SidebarSearchProps) {
  const [text, setText] = useState('');
  const [found, setFound] = useState<Found>({ status: 'idle' });
  const [retry, setRetry] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const words = text.trim();
  const run = search ?? ((query: string, signal: AbortSignal) => searchConversations(query, signal));
  const runRef = useRef(run);
  runRef.current = run;

  useEffect(() => {
    if (focusRequest === undefined || focusRequest === 0) return;
    box.current?.focus();
    box.current?.select();
  }, [focusRequest]);

  useEffect(() => onActive(words !== ''), [words, onActive]);

  useEffect(() => {
    if (words === '') {
      setFound({ status: 'idle' });
      return;
    }
    // Only the latest text's answer is shown: an earlier one still on its way is cancelled.
    const controller = new AbortController();
    setFound((previous) => (previous.status === 'done' ? previous : { status: 'searching' }));
    const timer = setTimeout(() => {
      runRef.current(words, controller.signal).then(
        (hits) => {
          if (!controller.signal.aborted) setFound({ status: 'done', hits });
        },
        () => {
          if (!controller.signal.aborted) setFound({ status: 'error' });
        },
      );
    }, TYPING_PAUSE_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [words, retry]);

  const open = (hit: ConversationHit) => onOpen({ threadId: hit.threadId, messageId: hit.messageId, words });
  const clear = () => {
    setText('');
    box.current?.focus();
  };
  const results = found.status === 'done' ? found.hits : [];

  const onBoxKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape' && text !== '') {
      event.preventDefault();
      setText('');
    } else if (event.key === 'ArrowDown' && results.length > 0) {
      event.preventDefault();
      list.current?.querySelector<HTMLButtonElement>('button')?.focus();
    } else if (event.key === 'Enter' && results[0]) {
      event.preventDefault();
      open(results[0]);
    }
  };

  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = at + (event.key === 'ArrowDown' ? 1 : -1);
      if (next < 0) box.current?.focus();
      else buttons[Math.min(next, buttons.length - 1)]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      clear();
    }
  };

  return (
    <div className={`sidebar-search${words !== '' ? ' active' : ''}`} role="search">
      <div className="search-field">
        <Search size={15} aria-hidden="true" className="search-icon" />
        <input
          ref={box}
          type="search"
          className="search-input"
          placeholder="Search conversations"
          aria-label="Search conversations"
          aria-keyshortcuts={keyShortcut}
          aria-controls={words !== '' ? listId : undefined}
          value={text}
          maxLength={150}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onBoxKey}
        />
        {text !== '' ? (
          <button
            type="button"
            className="icon-button search-clear"
            aria-label="Clear search"
            onClick={clear}
          >
            <X size={14} aria-hidden="true" />
          </button>
        ) : null}
      </div>
      {words === '' ? null : (
        <section className="search-results" aria-label="Search results">
          <p className="recents-note" role="status" aria-live="polite">
            {found.status === 'searching'
              ? 'Searching…'
              : found.status === 'error'
                ? 'Couldn’t search your conversations.'
                : results.length === 0
                  ? 'No conversations found'
                  : results.length === 1
                    ? '1 conversation found'
                    : `${results.length} conversations found`}
            {found.status === 'error' ? (
              <>
                {' '}
                <button type="button" className="link-button" onClick={() => setRetry((n) => n + 1)}>
                  Try again
                </button>
              </>
            ) : null}
          </p>
          <ul className="recents-list" id={listId} ref={list} onKeyDown={onListKey}>
            {results.map((hit) => (
              <li key={hit.threadId} className="search-hit">
                <button type="button" className="search-hit-button" onClick={() => open(hit)}>
                  <span className="search-hit-title">{hit.title || 'New chat'}</span>
                  <span className="search-snippet">
                    {snippetParts(hit.snippet).map((part, index) =>
                      part.match ? (
                        <mark key={index}>{part.text}</mark>
                      ) : (
                        <span key={index}>{part.text}</span>
                      ),
                    )}
                  </span>
                  <span className="search-hit-time">{formatRecentTime(hit.updatedAt)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
