import { memo, useMemo, type MouseEvent } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeHighlight from 'rehype-highlight';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../../client/transport';
import { CodeBlock } from './CodeBlock';
import { safeAddress } from './markdownAddress';
import { splitMarkdownBlocks } from './markdownBlocks';
import { RemoteImage } from './RemoteImage';
import { findInReply, linkTarget } from './replyLinks';
import './markdown.css';

const remarkPlugins = [remarkGfm];
// rehype-highlight registers exactly the common set of 37 languages; detection stays off, so a
// block without a known language name is left plain.
const rehypePlugins = [[rehypeHighlight, { detect: false }] as const] as Parameters<
  typeof ReactMarkdown
>[0]['rehypePlugins'];

const components: Components = {
  a: ({ href, children, node: _node, ...rest }) => {
    const target = linkTarget(href);
    if (target.kind === 'none') return <span className="link-text">{children}</span>;
    return (
      <a {...rest} href={href} rel="noreferrer" data-link={target.kind}>
        {children}
      </a>
    );
  },
  img: ({ src, alt }) => <RemoteImage src={typeof src === 'string' ? src : undefined} alt={alt} />,
  pre: ({ node: _node, ...rest }) => <CodeBlock {...rest} />,
};

const MarkdownBlock = memo(function MarkdownBlock({ source }: { source: string }) {
  return (
    <ReactMarkdown
      remarkPlugins={remarkPlugins}
      rehypePlugins={rehypePlugins}
      urlTransform={safeAddress}
      components={components}
    >
      {source}
    </ReactMarkdown>
  );
});

/**
 * One handler for every link of a reply: web and mail addresses open outside the app, fragments
 * (footnotes, headings) scroll within this reply.
 */
function onReplyClick(event: MouseEvent<HTMLDivElement>) {
  const anchor = (event.target as Element).closest?.('a[data-link]');
  if (!(anchor instanceof HTMLAnchorElement)) return;
  event.preventDefault();
  const target = linkTarget(anchor.getAttribute('href') ?? undefined);
  if (target.kind === 'outside') void openExternal(target.address);
  if (target.kind === 'in-reply') {
    findInReply(event.currentTarget, target.fragment)?.scrollIntoView({ block: 'start', behavior: 'smooth' });
  }
}

/** Assistant text as GitHub-flavoured Markdown, raw HTML shown as text. */
export const Markdown = memo(function Markdown({ content }: { content: string }) {
  const blocks = useMemo(() => splitMarkdownBlocks(content), [content]);
  return (
    // Links are real anchors, so the keyboard reaches them and Enter arrives here as a click.
    <div className="markdown" onClick={onReplyClick}>
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} source={block} />
      ))}
    </div>
  );
});
