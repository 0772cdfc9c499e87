import { memo, useMemo, type MouseEvent } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeHighlight from 'rehype-highlight';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../../client/transport';
import { CodeBlock } from './CodeBlock';
import { safeAddress } from './markdownAddress';
import { splitMarkdownBlocks } from './markdownBlocks';
import './markdown.css';

const remarkPlugins = [remarkGfm];
// rehype-highlight registers exactly the common set of 37 languages; detection stays off, so a
// block without a known language name is left plain.
const rehypePlugins = [[rehypeHighlight, { detect: false }] as const] as Parameters<
  typeof ReactMarkdown
>[0]['rehypePlugins'];

function openOutside(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  event.preventDefault();
  if (href) openExternal(href);
}

const components: Components = {
  a: ({ href, children, node: _node, ...rest }) => (
    <a {...rest} href={href || undefined} rel="noreferrer" onClick={(event) => openOutside(event, href)}>
      {children}
    </a>
  ),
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

/** Assistant text as GitHub-flavoured Markdown, raw HTML shown as text. */
export const Markdown = memo(function Markdown({ content }: { content: string }) {
  const blocks = useMemo(() => splitMarkdownBlocks(content), [content]);
  return (
    <div className="markdown">
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} source={block} />
      ))}
    </div>
  );
});
