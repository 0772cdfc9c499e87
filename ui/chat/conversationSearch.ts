import type { ChatMessage } from '../../client/conversation/types';
import { replyMarkdown } from './MessageRow';

/** The text of a message a reader can search: a user's words, or a reply's text and its step labels. */
export function searchableText(message: ChatMessage): string {
  if (message.role === 'user') return message.content;
  const steps = message.blocks.flatMap((block) => (block.kind === 'tool' ? [block.phase.label] : []));
  return [replyMarkdown(message), ...steps].join('\n');
}

/**
 * The messages that hold `query`, in order, ignoring case. The search reads the messages themselves,
 * so it finds text in rows that are not drawn at the moment.
 */
export function findMessages(messages: readonly ChatMessage[], query: string): number[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [];
  const found: number[] = [];
  messages.forEach((message, index) => {
    if (searchableText(message).toLocaleLowerCase().includes(needle)) found.push(index);
  });
  return found;
}

/** The places where `query` occurs in the text drawn inside `root`, ignoring case. */
export function textRanges(root: Element, query: string): Range[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [];
  const ranges: Range[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.nodeValue ?? '').toLocaleLowerCase();
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) {
      const range = root.ownerDocument.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      ranges.push(range);
    }
  }
  return ranges;
}
