import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ArrowDown } from '../common/icons';
import { TypingIndicator } from './TypingIndicator';
import { MessageRow, type RenderBuildCard } from './MessageRow';
import { useScrollFollow } from './ScrollFollow';
import { useWindowedRows } from './windowing';
import { ConversationFind, isFindShortcut } from './ConversationFind';
import { findMessages, textRanges } from './conversationSearch';
import type { ChatMessage } from '../../client/conversation/types';
import './conversation.css';

/** A message to bring into view and highlight, with the words that found it. */
export interface MessageFocus {
  messageId: string;
  words: string;
  /** Changes for each new request, so the same message can be brought back into view. */
  request: number;
}

interface MessageListProps {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  onRetry?: (userMessageId: string) => void;
  openAtLatest: boolean;
  renderBuildCard?: RenderBuildCard;
  focus?: MessageFocus;
  children?: React.ReactNode;
}

const HIGHLIGHT = 'conversation-find';

/** Marks the current match: its row, and the places of the words in it where the engine can show them. */
function markMatch(row: HTMLElement, query: string, eachWord = false): () => void {
  row.setAttribute('data-find-current', '');
  const registry = typeof CSS !== 'undefined' ? CSS.highlights : undefined;
  const words = eachWord ? query.split(/\s+/).filter(Boolean) : [query];
  if (registry && typeof Highlight !== 'undefined')
    registry.set(HIGHLIGHT, new Highlight(...words.flatMap((word) => textRanges(row, word))));
  return () => {
    row.removeAttribute('data-find-current');
    registry?.delete(HIGHLIGHT);
  };
}

export function MessageList({
  messages,
  isStreaming,
  onRetry,
  openAtLatest,
  renderBuildCard,
  focus,
  children,
}: MessageListProps) {
  const { areaRef, onScroll, away, jumpToLatest, keepAtEnd, release } = useScrollFollow(
    messages,
    openAtLatest,
    isStreaming,
  );
  const [finding, setFinding] = useState(false);
  const [query, setQuery] = useState('');
  const [current, setCurrent] = useState(0);
  const matches = useMemo(() => (finding ? findMessages(messages, query) : []), [finding, messages, query]);
  const matchIndex =
    finding && matches.length > 0 ? matches[Math.min(current, matches.length - 1)] : undefined;
  const matchId = matchIndex === undefined ? null : (messages[matchIndex]?.id ?? null);
  // A search result's message, until the reader finds something else or a new reply starts.
  const [focused, setFocused] = useState<MessageFocus | null>(focus ?? null);
  useEffect(() => setFocused(focus ?? null), [focus]);
  useEffect(() => {
    if (isStreaming || finding) setFocused(null);
  }, [isStreaming, finding]);
  const focusIndex = focused ? messages.findIndex((message) => message.id === focused.messageId) : -1;
  const focusId = focusIndex >= 0 ? focused!.messageId : null;

  const ids = useMemo(() => messages.map((message) => message.id), [messages]);
  const handleScroll = useRef<() => void>(() => undefined);
  const windowed = useWindowedRows({
    areaRef,
    ids,
    following: !away,
    keepAtEnd,
    pinnedId: matchId ?? focusId,
    afterReveal: () => handleScroll.current(),
  });
  const windowedScroll = windowed.onScroll;
  const scrolled = useCallback(() => {
    onScroll();
    windowedScroll();
  }, [onScroll, windowedScroll]);
  handleScroll.current = scrolled;

  // Ctrl+F searches every message, drawn or not.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !isFindShortcut(event)) return;
      event.preventDefault();
      setFinding(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const { reveal, columnRef } = windowed;
  useEffect(() => {
    if (matchIndex === undefined) return;
    release();
    reveal(matchIndex);
  }, [matchIndex, query, release, reveal]);
  useEffect(() => {
    if (!matchId) return;
    const row = columnRef.current?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(matchId)}"]`);
    return row ? markMatch(row, query) : undefined;
  });
  // Brought into view once per request, as soon as its history holds the message.
  const focusRequest = focusIndex >= 0 ? focused!.request : null;
  useEffect(() => {
    if (focusRequest === null) return;
    release();
    reveal(focusIndex);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new request moves the view
  }, [focusRequest, release, reveal]);
  useEffect(() => {
    if (!focusId || matchId) return;
    const row = columnRef.current?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(focusId)}"]`);
    return row ? markMatch(row, focused!.words, true) : undefined;
  });

  const last = messages.at(-1);
  const typing = isStreaming && last?.role === 'assistant' && last.blocks.length === 0;
  return (
    <div className="message-pane">
      {finding ? (
        <ConversationFind
          matches={matches}
          query={query}
          onQuery={(value) => {
            setQuery(value);
            setCurrent(Math.max(0, findMessages(messages, value).length - 1));
          }}
          current={Math.min(current, Math.max(0, matches.length - 1))}
          onCurrent={setCurrent}
          onClose={() => setFinding(false)}
        />
      ) : null}
      <div className="message-scroll" ref={areaRef} onScroll={scrolled} style={{ overflowAnchor: 'none' }}>
        <div
          className="message-column"
          ref={windowed.columnRef}
          // A feed is made of articles: an empty conversation is a plain group until its first message.
          role={messages.length > 0 ? 'feed' : 'group'}
          aria-label="Messages"
          aria-busy={isStreaming}
        >
          {messages.length === 0 ? <p className="empty-state">Start a conversation</p> : null}
          {windowed.items.map((item) => {
            if (item.kind === 'space') {
              return (
                <div key={item.key} data-list-item="" aria-hidden="true" style={{ height: item.height }} />
              );
            }
            const message = messages[item.index];
            if (!message) return null;
            return (
              <MessageRow
                key={message.id}
                message={message}
                position={item.index + 1}
                count={messages.length}
                rowRef={windowed.refFor(message.id)}
                onRetry={onRetry}
                animate={!openAtLatest && windowed.isFresh(message.id)}
                renderBuildCard={renderBuildCard}
              />
            );
          })}
          {typing ? <TypingIndicator /> : null}
          {children}
        </div>
      </div>
      {away ? (
        <button type="button" className="jump-latest" onClick={jumpToLatest}>
          <ArrowDown size={14} aria-hidden="true" />
          Jump to latest
        </button>
      ) : null}
    </div>
  );
}
