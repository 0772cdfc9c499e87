import type { Element, ElementContent, Root } from 'hast';
import { common, createLowlight } from 'lowlight';

// One highlighter for the whole page: its 37 languages are registered once and each grammar is
// compiled on first use, instead of again for every block rendered (which the stock plugin does).
const lowlight = createLowlight(common);

/** The language a code element names by its class ("language-x" or "lang-x"); none for no-highlight. */
function languageOf(code: Element): string | undefined {
  const classes = code.properties?.className;
  if (!Array.isArray(classes)) return undefined;
  let name: string | undefined;
  for (const value of classes.map(String)) {
    if (value === 'no-highlight' || value === 'nohighlight') return undefined;
    name ??= value.startsWith('language-')
      ? value.slice(9)
      : value.startsWith('lang-')
        ? value.slice(5)
        : undefined;
  }
  return name;
}

function textOf(nodes: readonly ElementContent[]): string {
  return nodes
    .map((node) => (node.type === 'text' ? node.value : node.type === 'element' ? textOf(node.children) : ''))
    .join('');
}

function colour(pre: Element) {
  const code = pre.children.find(
    (child): child is Element => child.type === 'element' && child.tagName === 'code',
  );
  if (!code) return;
  const language = languageOf(code);
  // No detection: a block without a known language name stays plain.
  if (!language || !lowlight.registered(language)) return;
  const classes = Array.isArray(code.properties.className) ? code.properties.className : [];
  code.properties.className = ['hljs', ...classes.filter((value) => value !== 'hljs')];
  const result = lowlight.highlight(language, textOf(code.children), { prefix: 'hljs-' });
  if (result.children.length > 0) code.children = result.children as ElementContent[];
}

function walk(node: Root | Element) {
  for (const child of node.children) {
    if (child.type !== 'element') continue;
    if (child.tagName === 'pre') colour(child);
    else walk(child);
  }
}

/** Colours fenced code blocks whose language is named, by the 37 common languages and their aliases. */
export function rehypeCodeColours() {
  return (tree: Root) => walk(tree);
}
