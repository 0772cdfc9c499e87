import { ArrowDown } from '../common/icons';
import { TypingIndicator } from './TypingIndicator';
import { MessageRow, type RenderBuildCard } from './MessageRow';
import { useScrollFollow } from './ScrollFollow';
import type { ChatMessage } from '../../client/conversation/types';
import './conversation.css';

interface MessageListProps {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  onRetry?: (userMessageId: string) => void;
  openAtLatest: boolean;
  renderBuildCard?: RenderBuildCard;
  children?: React.ReactNode;
}

export function MessageList({
  messages,
  isStreaming,
  onRetry,
  openAtLatest,
  renderBuildCard,
  children,
}: MessageListProps) {
  const { areaRef, onScroll, away, jumpToLatest } = useScrollFollow(messages, openAtLatest, isStreaming);
  const last = messages.at(-1);
  const typing = isStreaming && last?.role === 'assistant' && last.blocks.length === 0;
  return (
    <div className="message-pane">
      <div className="message-scroll" ref={areaRef} onScroll={onScroll}>
        <div className="message-column">
          {messages.length === 0 ? <p className="empty-state">Start a conversation</p> : null}
          {messages.map((message) => (
            <MessageRow
              key={message.id}
              message={message}
              onRetry={onRetry}
              animate={!openAtLatest}
              renderBuildCard={renderBuildCard}
            />
          ))}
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
