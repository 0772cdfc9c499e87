import { memo, useMemo, type MouseEvent, type ReactElement } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import { openExternal } from '../../client/transport';
import { CodeBlock } from './CodeBlock';
import { useCodeLanguagesArrived } from './codeColours';
import { FootnoteNumber, FootnoteNumbers, footnotesSource } from './footnotes';
import { safeAddress } from './markdownAddress';
import { collectDefinitions, openFence, splitMarkdownBlocks } from './markdownBlocks';
import { blockRehypePlugins, footnoteRehypePlugins, remarkPlugins } from './markdownPipeline';
import { RemoteImage } from './RemoteImage';
import { findInReply, linkTarget } from './replyLinks';
import { StreamingCodeBlock } from './StreamingCodeBlock';
import './markdown.css';

const components: Components = {
  a: ({ href, children, node, ...rest }) => {
    const target = linkTarget(href);
    if (target.kind === 'none') return <span className="link-text">{children}</span>;
    const footnote = node?.properties?.dataFootnoteRef !== undefined;
    return (
      <a {...rest} href={href} rel="noreferrer" data-link={target.kind}>
        {footnote ? <FootnoteNumber href={href} fallback={children} /> : children}
      </a>
    );
  },
  img: ({ src, alt }) => <RemoteImage src={typeof src === 'string' ? src : undefined} alt={alt} />,
  pre: ({ node: _node, ...rest }) => <CodeBlock {...rest} />,
};

/** How many rendered blocks are kept for rows drawn again (scrolled back to, or a conversation reopened). */
export const RENDERED_BLOCKS_KEPT = 300;
const renderedBlocks = new Map<string, ReactElement>();

/**
 * A block's rendered form. Parsing is the costly part of drawing a reply, and a long conversation
 * draws the same rows again and again as the reader scrolls; the rendered elements hold no state of
 * their own, so one rendering serves every time the block is drawn. `arrived` tells renderings apart
 * from before and after a code grammar arrived.
 */
function renderedBlock(source: string, footnotes: boolean, arrived: number, keep: boolean): ReactElement {
  const key = `${footnotes ? 'f' : 'b'}${arrived}:${source}`;
  let element = renderedBlocks.get(key);
  if (element) {
    renderedBlocks.delete(key);
  } else {
    // The Markdown component keeps no state and uses no hooks, so it can render here, once.
    element = ReactMarkdown({
      children: source,
      remarkPlugins,
      rehypePlugins: footnotes ? footnoteRehypePlugins : blockRehypePlugins,
      urlTransform: safeAddress,
      components,
    });
    // A block still growing is drawn once per token and never again in that form.
    if (!keep) return element;
    if (renderedBlocks.size >= RENDERED_BLOCKS_KEPT) {
      const oldest = renderedBlocks.keys().next().value;
      if (oldest !== undefined) renderedBlocks.delete(oldest);
    }
  }
  renderedBlocks.set(key, element);
  return element;
}

const MarkdownBlock = memo(function MarkdownBlock({
  source,
  footnotes = false,
  growing = false,
}: {
  source: string;
  footnotes?: boolean;
  growing?: boolean;
}) {
  const arrived = useCodeLanguagesArrived(source);
  return renderedBlock(source, footnotes, arrived, !growing);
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

export interface MarkdownProps {
  content: string;
  /** The text is still growing: an unfinished code block at its end is coloured line by line. */
  streaming?: boolean;
}

/**
 * Assistant text as GitHub-flavoured Markdown, raw HTML shown as text. Each top-level block is
 * rendered on its own, so while a reply streams only its last block is parsed again; the finished
 * reference and footnote definitions are handed to every block, and the footnotes are listed once.
 */
export const Markdown = memo(function Markdown({ content, streaming = false }: MarkdownProps) {
  const blocks = useMemo(() => splitMarkdownBlocks(content), [content]);
  const { text: definitions, footnoteOrder } = useMemo(
    () => collectDefinitions(content, streaming),
    [content, streaming],
  );
  const orderKey = footnoteOrder.join('\n');
  const numbers = useMemo(
    () => new Map(orderKey === '' ? [] : orderKey.split('\n').map((label, index) => [label, index + 1])),
    [orderKey],
  );
  const hasFootnotes = orderKey !== '' && /^ {0,3}\[\^/m.test(definitions);
  return (
    <FootnoteNumbers.Provider value={numbers}>
      {/* Links are real anchors, so the keyboard reaches them and Enter arrives here as a click. */}
      <div className="markdown" onClick={onReplyClick}>
        {blocks.map((block, index) => {
          const open = openFence(block);
          if (open && streaming && index === blocks.length - 1) {
            return <StreamingCodeBlock key={index} fence={open} />;
          }
          const source = definitions && !open ? `${block}\n\n${definitions}` : block;
          return (
            <MarkdownBlock key={index} source={source} growing={streaming && index === blocks.length - 1} />
          );
        })}
        {hasFootnotes ? (
          <MarkdownBlock source={footnotesSource(footnoteOrder, definitions)} footnotes />
        ) : null}
      </div>
    </FootnoteNumbers.Provider>
  );
});
