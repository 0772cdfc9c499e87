import { useSyncExternalStore } from 'react';
import type { Element, ElementContent, Root } from 'hast';
import { createLowlight } from 'lowlight';
import { CODE_LANGUAGES, codeLanguageOf } from './codeLanguages';

// One highlighter for the whole page. A language's grammar is fetched the first time a block names
// it; the block shows plain until then and is drawn again, coloured, once the grammar is in.
const lowlight = createLowlight();
const loading = new Map<string, Promise<void>>();
const listeners = new Set<() => void>();
let loadedCount = 0;

function load(name: string): Promise<void> {
  let pending = loading.get(name);
  if (!pending) {
    const language = CODE_LANGUAGES[name];
    if (!language) return Promise.resolve();
    pending = language.load().then(
      (module) => {
        lowlight.register(name, module.default);
        loadedCount += 1;
        for (const listener of listeners) listener();
      },
      () => {
        // A chunk that failed to arrive may arrive on a later try.
        loading.delete(name);
      },
    );
    loading.set(name, pending);
    // The languages it colours parts with (scripts inside markup): their parts are coloured as they arrive.
    for (const needed of language.needs) void load(needed);
  }
  return pending;
}

/** Whether a language is ready to colour; if not, its grammar is fetched and listeners told when in. */
function ready(name: string): boolean {
  if (lowlight.registered(name)) return true;
  void load(name);
  return false;
}

/** Loads the grammar of a language by name or alias, and of those it needs. */
export async function loadCodeLanguage(nameOrAlias: string): Promise<void> {
  const name = codeLanguageOf(nameOrAlias);
  if (!name) return;
  await Promise.all([load(name), ...(CODE_LANGUAGES[name]?.needs ?? []).map(load)]);
}

/** Subscribes to grammars arriving; the snapshot is the number arrived so far. */
export const codeLanguageStore = {
  subscribe(listener: () => void) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  snapshot: () => loadedCount,
};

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
  const named = languageOf(code);
  // No detection: a block without a known language name stays plain.
  const language = named === undefined ? undefined : codeLanguageOf(named);
  if (!language || !ready(language)) return;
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

/**
 * For a component that draws Markdown: changes (and so draws the component again) when a grammar
 * arrives, as long as its source holds a code fence.
 */
export function useCodeLanguagesArrived(source: string): number {
  const fenced = source.includes('```') || source.includes('~~~');
  return useSyncExternalStore(codeLanguageStore.subscribe, () => (fenced ? loadedCount : 0));
}
