import type ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import type { Element, Root } from 'hast';
import { rehypeCodeColours } from './codeColours';

type Plugins = Parameters<typeof ReactMarkdown>[0]['rehypePlugins'];

type ProcessorData = Record<string, unknown>;
let gfmExtensions: [string, unknown[]][] | undefined;

/**
 * GitHub-flavoured Markdown with its syntax built once for the page: remark-gfm builds it anew for
 * every processor, and every block of every reply is parsed by a processor of its own.
 */
function remarkGfmShared(this: { data(): object }) {
  gfmExtensions ??= (() => {
    const built: ProcessorData = {};
    remarkGfm.call({ data: () => built } as never);
    return Object.entries(built).filter((entry): entry is [string, unknown[]] => Array.isArray(entry[1]));
  })();
  const data = this.data() as ProcessorData;
  for (const [key, list] of gfmExtensions) {
    const existing = data[key];
    data[key] = [...(Array.isArray(existing) ? existing : []), ...list];
  }
}

export const remarkPlugins = [remarkGfmShared];

const highlight = rehypeCodeColours;

const isFootnoteSection = (node: Root['children'][number]): boolean =>
  node.type === 'element' &&
  node.tagName === 'section' &&
  (node as Element).properties?.dataFootnotes !== undefined;

// Each block of a reply is rendered on its own; the footnotes are listed once, after the last block.
function withoutFootnoteSection() {
  return (tree: Root) => {
    tree.children = tree.children.filter((node) => !isFootnoteSection(node));
  };
}

function onlyFootnoteSection() {
  return (tree: Root) => {
    tree.children = tree.children.filter(isFootnoteSection);
  };
}

export const blockRehypePlugins = [highlight, withoutFootnoteSection] as Plugins;
export const footnoteRehypePlugins = [onlyFootnoteSection] as Plugins;
export const codeRehypePlugins = [highlight] as Plugins;
