import type ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import type { Element, Root } from 'hast';
import { rehypeCodeColours } from './codeColours';

type Plugins = Parameters<typeof ReactMarkdown>[0]['rehypePlugins'];

export const remarkPlugins = [remarkGfm];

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
