// A streamed reply grows at its end. Splitting it into top-level blocks lets every finished block
// keep its rendered form while only the last one is parsed again for each new token.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;
// A fence at the margin starts a block of its own even right after a paragraph, which it interrupts.
const FENCE_AT_MARGIN = /^(`{3,}|~{3,})/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
const DEFINITION = /^ {0,3}\[(\^?)[^\]]+\]:/;

export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let afterBlank = false;
  let inList = false;

  for (const line of text.split('\n')) {
    if (fence !== null) {
      current.push(line);
      const close = FENCE_CLOSE.exec(line)?.[1];
      if (close && close[0] === fence[0] && close.length >= fence.length) fence = null;
      continue;
    }
    const blank = line.trim() === '';
    const atMargin = !blank && !/^\s/.test(line);
    const listItem = LIST_ITEM.test(line);
    // A block ends at a blank line followed by a line at the margin, unless that line goes on with
    // the same list (a loose list stays one list).
    const endsBlock = afterBlank && atMargin && !(inList && listItem);
    const fenceStarts = FENCE_AT_MARGIN.test(line) && current.some((previous) => previous.trim() !== '');
    if ((endsBlock || fenceStarts) && current.length > 0) {
      blocks.push(current.join('\n'));
      current = [];
      inList = false;
    }
    current.push(line);
    if (listItem) inList = true;
    const open = FENCE_OPEN.exec(line)?.[1];
    if (open) fence = open;
    afterBlank = blank;
  }
  if (current.length > 0) blocks.push(current.join('\n'));
  return blocks;
}

export interface OpenFence {
  /** The opening line's fence (its marker characters), reused to wrap pieces of the body. */
  marker: string;
  /** The first word of the info string, or "" without one. */
  language: string;
  /** Lines that have ended. */
  lines: string[];
  /** The line still being written ("" right after a line break). */
  tail: string;
}

/** A block that is a fenced code block whose closing fence has not arrived yet. */
export function openFence(block: string): OpenFence | null {
  const newline = block.indexOf('\n');
  const first = newline === -1 ? block : block.slice(0, newline);
  const marker = FENCE_AT_MARGIN.exec(first)?.[1];
  if (!marker) return null;
  const info = first.slice(marker.length).trim();
  // A backtick fence's info string cannot hold a backtick.
  if (marker[0] === '`' && info.includes('`')) return null;
  const body = newline === -1 ? [] : block.slice(newline + 1).split('\n');
  for (const line of body) {
    const close = FENCE_CLOSE.exec(line)?.[1];
    if (close && close[0] === marker[0] && close.length >= marker.length) return null;
  }
  const tail = body.pop() ?? '';
  return { marker, language: info.split(/\s/)[0] ?? '', lines: body, tail };
}

export interface Definitions {
  /** Finished link reference and footnote definitions, to resolve references in any block. */
  text: string;
  /** Footnote labels in the order of their first reference, as the footnotes are numbered. */
  footnoteOrder: string[];
}

const FOOTNOTE_REFERENCE = /\[\^([^\]\s]+)\](?!:)/g;

/**
 * The definitions of a reply. While it grows only lines that have ended count, so a definition still
 * being written changes nothing until its line is done and the blocks are not drawn again per token.
 */
export function collectDefinitions(text: string, growing = false): Definitions {
  const lines = text.split('\n');
  if (growing) lines.pop();
  const found: string[] = [];
  let inDefinition = false;
  let fence: string | null = null;
  for (const line of lines) {
    const opener = FENCE_OPEN.exec(line)?.[1];
    if (fence !== null) {
      if (opener && opener[0] === fence[0] && opener.length >= fence.length && FENCE_CLOSE.test(line))
        fence = null;
      continue;
    }
    if (opener) {
      fence = opener;
      inDefinition = false;
      continue;
    }
    if (DEFINITION.test(line)) {
      found.push(line);
      inDefinition = true;
    } else if (inDefinition && /^\s+\S/.test(line)) {
      found.push(line);
    } else {
      inDefinition = false;
    }
  }
  const order: string[] = [];
  for (const match of text.matchAll(FOOTNOTE_REFERENCE)) {
    const label = match[1]!.toLowerCase();
    if (!order.includes(label)) order.push(label);
  }
  return { text: found.join('\n'), footnoteOrder: order };
}
