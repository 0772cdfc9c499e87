// Tells a screen reader about a reply once, when it has finished: the message list itself is not a
// live region, so the tokens streaming in are not read out one by one.
import { useEffect, useRef, useState } from 'react';
import type { AssistantMessage, ChatMessage } from '../../client/conversation/types';

const LONGEST = 600;

/** What is said for a finished reply: its text, with white space collapsed and long text cut. */
export function replyAnnouncement(message: AssistantMessage): string {
  const text = message.blocks
    .flatMap((block) => (block.kind === 'text' ? [block.content] : []))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (text === '') return 'Reply finished.';
  const chars = Array.from(text);
  const said = chars.length > LONGEST ? `${chars.slice(0, LONGEST - 1).join('')}…` : text;
  return `Reply finished: ${said}`;
}

export function ReplyAnnouncer({ messages }: { messages: readonly ChatMessage[] }) {
  const [said, setSaid] = useState('');
  // Replies seen streaming in this view; one that was loaded finished (history) is never announced.
  const streaming = useRef(new Set<string>());
  useEffect(() => {
    for (const message of messages) {
      if (message.role !== 'assistant') continue;
      if (message.isStreaming) {
        streaming.current.add(message.id);
      } else if (streaming.current.delete(message.id) && !message.error) {
        // A failed reply has its own alert.
        setSaid(replyAnnouncement(message));
      }
    }
  }, [messages]);
  return (
    <div className="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
      {said}
    </div>
  );
}
