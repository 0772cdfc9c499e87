// A streamed reply grows at its end. Splitting it into top-level blocks lets every finished block
// keep its rendered form while only the last one is parsed again for each new token.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
// Reference and footnote definitions are resolved across the whole text, so such a text stays whole.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/m;

export function splitMarkdownBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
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
    if (afterBlank && atMargin && current.length > 0 && !(inList && listItem)) {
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
