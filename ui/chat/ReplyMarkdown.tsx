import { lazy, Suspense } from 'react';
import type { MarkdownProps } from './Markdown';

/**
 * The Markdown and code-colouring code is a chunk of its own, so an empty chat starts without parsing
 * it; a conversation asks for it as it opens, and until it arrives a reply shows as plain text.
 */
export const loadMarkdown = () => import('./Markdown');

const LoadedMarkdown = lazy(() => loadMarkdown().then((m) => ({ default: m.Markdown })));

export function ReplyMarkdown(props: MarkdownProps) {
  return (
    <Suspense fallback={<div className="markdown-pending">{props.content}</div>}>
      <LoadedMarkdown {...props} />
    </Suspense>
  );
}
