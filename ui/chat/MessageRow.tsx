import { memo, type ReactNode } from 'react';
import { extractBuildId } from './buildId';
import { CopyButton } from './CopyButton';
import { DeliveryBadge, deliveryLabel } from './DeliveryBadge';
import { ReplyMarkdown } from './ReplyMarkdown';
import { PhaseRow } from './PhaseRow';
import { RecoverableErrorBlock } from './RecoverableErrorBlock';
import type { AssistantMessage, ChatMessage } from '../../client/conversation/types';
import { renderGuardedBuildCard } from '../work/BuildCardGuard';

/** A reply's Markdown as the assistant wrote it: its text blocks, steps left out. */
export function replyMarkdown(message: AssistantMessage): string {
  return message.blocks
    .flatMap((block) => (block.kind === 'text' && block.content.trim() !== '' ? [block.content.trim()] : []))
    .join('\n\n');
}

export type RenderBuildCard = (buildId: string) => ReactNode;

interface MessageRowProps {
  message: ChatMessage;
  /** Place in the conversation (from 1) and its length, told to screen readers since not every row is drawn. */
  position?: number;
  count?: number;
  rowRef?: (element: HTMLElement | null) => void;
  onRetry?: (userMessageId: string) => void;
  animate: boolean;
  renderBuildCard?: RenderBuildCard;
}

function AssistantBody({
  message,
  onRetry,
  renderBuildCard = renderGuardedBuildCard,
}: {
  message: AssistantMessage;
  onRetry?: (userMessageId: string) => void;
  renderBuildCard?: RenderBuildCard;
}) {
  const { error, replyToId } = message;
  const retry = error?.retryable && replyToId && onRetry ? () => onRetry(replyToId) : undefined;
  return (
    <div className="assistant-body">
      {message.blocks.map((block, index) => {
        if (block.kind === 'text') {
          const growing = message.isStreaming && index === message.blocks.length - 1;
          return <ReplyMarkdown key={block.id} content={block.content} streaming={growing} />;
        }
        const buildId = extractBuildId(block.phase);
        return (
          <div key={block.id} className="step-block">
            <PhaseRow phase={block.phase} />
            {buildId && renderBuildCard ? renderBuildCard(buildId) : null}
          </div>
        );
      })}
      {message.generatingPhase ? <PhaseRow phase={message.generatingPhase} /> : null}
      {message.quotaNotice ? (
        <p className={`quota-notice quota-${message.quotaNotice.level}`} role="status">
          {message.quotaNotice.message}
        </p>
      ) : null}
      {error ? <RecoverableErrorBlock error={error} onAction={retry} /> : null}
      {!message.isStreaming && replyMarkdown(message) !== '' ? (
        <div className="reply-actions">
          <CopyButton label="Copy reply" text={() => replyMarkdown(message)} />
        </div>
      ) : null}
    </div>
  );
}

export const MessageRow = memo(function MessageRow({
  message,
  position,
  count,
  rowRef,
  onRetry,
  animate,
  renderBuildCard,
}: MessageRowProps) {
  const row = {
    className: `message-row message-${message.role}${animate ? ' message-enter' : ''}`,
    ref: rowRef,
    role: 'article',
    'aria-posinset': position,
    'aria-setsize': count,
    'data-scroll-row': '',
    'data-list-item': '',
    'data-message-id': message.id,
  };
  if (message.role === 'user') {
    const state = message.delivery?.state;
    return (
      <div {...row}>
        <div className="user-stack">
          <div className="user-bubble">{message.content}</div>
          {state && deliveryLabel(state) ? <DeliveryBadge state={state} /> : null}
        </div>
      </div>
    );
  }
  return (
    <div {...row}>
      <AssistantBody message={message} onRetry={onRetry} renderBuildCard={renderBuildCard} />
    </div>
  );
});
