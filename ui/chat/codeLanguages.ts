import type { LanguageFn } from 'highlight.js';

interface CodeLanguage {
  aliases: readonly string[];
  /** Languages this one colours parts of its text with (a script inside markup, say). */
  needs: readonly string[];
  load: () => Promise<{ default: LanguageFn }>;
}

/**
 * The 37 languages code blocks are coloured in, each with its usual aliases. Every grammar is a
 * chunk of its own, fetched the first time a block names it.
 */
export const CODE_LANGUAGES: Readonly<Record<string, CodeLanguage>> = {
  arduino: { aliases: ['ino'], needs: [], load: () => import('highlight.js/lib/languages/arduino') },
  bash: { aliases: ['sh', 'zsh'], needs: [], load: () => import('highlight.js/lib/languages/bash') },
  c: { aliases: ['h'], needs: [], load: () => import('highlight.js/lib/languages/c') },
  cpp: {
    aliases: ['cc', 'c++', 'h++', 'hpp', 'hh', 'hxx', 'cxx'],
    needs: [],
    load: () => import('highlight.js/lib/languages/cpp'),
  },
  csharp: { aliases: ['cs', 'c#'], needs: [], load: () => import('highlight.js/lib/languages/csharp') },
  css: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/css') },
  diff: { aliases: ['patch'], needs: [], load: () => import('highlight.js/lib/languages/diff') },
  go: { aliases: ['golang'], needs: [], load: () => import('highlight.js/lib/languages/go') },
  graphql: { aliases: ['gql'], needs: [], load: () => import('highlight.js/lib/languages/graphql') },
  ini: { aliases: ['toml'], needs: [], load: () => import('highlight.js/lib/languages/ini') },
  java: { aliases: ['jsp'], needs: [], load: () => import('highlight.js/lib/languages/java') },
  javascript: {
    aliases: ['js', 'jsx', 'mjs', 'cjs'],
    needs: ['xml', 'css', 'graphql'],
    load: () => import('highlight.js/lib/languages/javascript'),
  },
  json: { aliases: ['jsonc', 'json5'], needs: [], load: () => import('highlight.js/lib/languages/json') },
  kotlin: { aliases: ['kt', 'kts'], needs: [], load: () => import('highlight.js/lib/languages/kotlin') },
  less: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/less') },
  lua: { aliases: ['pluto'], needs: [], load: () => import('highlight.js/lib/languages/lua') },
  makefile: {
    aliases: ['mk', 'mak', 'make'],
    needs: [],
    load: () => import('highlight.js/lib/languages/makefile'),
  },
  markdown: {
    aliases: ['md', 'mkdown', 'mkd'],
    needs: ['xml'],
    load: () => import('highlight.js/lib/languages/markdown'),
  },
  objectivec: {
    aliases: ['mm', 'objc', 'obj-c', 'obj-c++', 'objective-c++'],
    needs: [],
    load: () => import('highlight.js/lib/languages/objectivec'),
  },
  perl: { aliases: ['pl', 'pm'], needs: [], load: () => import('highlight.js/lib/languages/perl') },
  php: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/php') },
  'php-template': {
    aliases: [],
    needs: ['xml', 'php'],
    load: () => import('highlight.js/lib/languages/php-template'),
  },
  plaintext: {
    aliases: ['text', 'txt'],
    needs: [],
    load: () => import('highlight.js/lib/languages/plaintext'),
  },
  python: {
    aliases: ['py', 'gyp', 'ipython'],
    needs: [],
    load: () => import('highlight.js/lib/languages/python'),
  },
  'python-repl': {
    aliases: ['pycon'],
    needs: ['python'],
    load: () => import('highlight.js/lib/languages/python-repl'),
  },
  r: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/r') },
  ruby: {
    aliases: ['rb', 'gemspec', 'podspec', 'thor', 'irb'],
    needs: [],
    load: () => import('highlight.js/lib/languages/ruby'),
  },
  rust: { aliases: ['rs'], needs: [], load: () => import('highlight.js/lib/languages/rust') },
  scss: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/scss') },
  shell: {
    aliases: ['console', 'shellsession'],
    needs: ['bash'],
    load: () => import('highlight.js/lib/languages/shell'),
  },
  sql: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/sql') },
  swift: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/swift') },
  typescript: {
    aliases: ['ts', 'tsx', 'mts', 'cts'],
    needs: ['xml', 'css', 'graphql'],
    load: () => import('highlight.js/lib/languages/typescript'),
  },
  vbnet: { aliases: ['vb'], needs: [], load: () => import('highlight.js/lib/languages/vbnet') },
  wasm: { aliases: [], needs: [], load: () => import('highlight.js/lib/languages/wasm') },
  xml: {
    aliases: ['html', 'xhtml', 'rss', 'atom', 'xjb', 'xsd', 'xsl', 'plist', 'wsf', 'svg'],
    needs: ['css', 'javascript'],
    load: () => import('highlight.js/lib/languages/xml'),
  },
  yaml: { aliases: ['yml'], needs: ['ruby'], load: () => import('highlight.js/lib/languages/yaml') },
};

const byAlias = new Map<string, string>();
for (const [name, language] of Object.entries(CODE_LANGUAGES)) {
  byAlias.set(name, name);
  for (const alias of language.aliases) byAlias.set(alias, name);
}

/** The language a block's name or alias stands for; none for names outside the set. */
export function codeLanguageOf(nameOrAlias: string): string | undefined {
  return byAlias.get(nameOrAlias);
}
