import type { AssistantMessage, ChatMessage, MessageBlock } from './types';

// A conversation as one Markdown document: its title, the date, each turn under its author, the reply's
// own Markdown as it streamed (code blocks intact) and the steps it took as a short list. What a person
// typed is plain text, so it is escaped to read back exactly as typed.

export interface MarkdownExport {
  title: string;
  messages: readonly ChatMessage[];
  exportedAt: Date;
}

const USER_HEADING = '## You';
const ASSISTANT_HEADING = '## Tavrin';

/** Characters Markdown would read as syntax in running text. */
const INLINE_SYNTAX = /[\\`*_[\]<>|~&]/g;

/** The start of a line that Markdown would read as a heading, quote, list, rule or fence. */
const LINE_START_SYNTAX = /^(#|[-+*](?=\s|$)|[-=]+\s*$)/;
/** "1." or "1)" opening a line would start an ordered list: its mark is escaped. */
const ORDERED_ITEM = /^(\d+)([.)])(?=\s|$)/;

function escapeLine(line: string): string {
  // Leading blanks would make an indented code block; Markdown does not show them anyway.
  return line
    .trim()
    .replace(INLINE_SYNTAX, '\\$&')
    .replace(LINE_START_SYNTAX, '\\$1')
    .replace(ORDERED_ITEM, '$1\\$2');
}

/** Plain text that reads back as itself: syntax escaped, its lines and paragraphs kept. */
export function escapeMarkdownText(text: string): string {
  const lines = text.split('\n').map(escapeLine);
  return lines.reduce((out, line, index) => {
    if (index === 0) return line;
    // A hard break between two lines of one paragraph; blank lines stay paragraph breaks.
    const previous = lines[index - 1]!;
    return `${out}${previous !== '' && line !== '' ? '  \n' : '\n'}${line}`;
  }, '');
}

/** A code span that holds any text, however many backticks it contains. */
function codeSpan(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const longest = Math.max(0, ...[...flat.matchAll(/`+/g)].map((run) => run[0].length));
  const fence = '`'.repeat(longest + 1);
  const pad = flat.startsWith('`') || flat.endsWith('`') ? ' ' : '';
  return `${fence}${pad}${flat}${pad}${fence}`;
}

/**
 * A reply's Markdown with a code block it left open (a reply stopped in the middle of one) closed, so
 * the rest of the document is not swallowed by it.
 */
export function closeOpenFence(markdown: string): string {
  let open: { char: string; length: number } | null = null;
  for (const line of markdown.split('\n')) {
    const fence = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(line);
    if (!fence) continue;
    const run = fence[1]!;
    if (!open) {
      // A backtick fence's info string may not hold a backtick.
      if (run[0] === '`' && fence[2]!.includes('`')) continue;
      open = { char: run[0]!, length: run.length };
    } else if (run[0] === open.char && run.length >= open.length && fence[2]!.trim() === '') {
      open = null;
    }
  }
  if (!open) return markdown;
  return `${markdown.replace(/\n*$/, '')}\n${open.char.repeat(open.length)}`;
}

function stepLine(block: Extract<MessageBlock, { kind: 'tool' }>): string {
  const tool = block.phase.data.tool;
  const label = block.phase.label || tool?.name || 'Step';
  return `- ${codeSpan(label)}`;
}

function replyMarkdown(message: AssistantMessage): string {
  const parts: string[] = [];
  let steps: string[] = [];
  const flushSteps = () => {
    if (steps.length > 0) parts.push(`**Steps**\n\n${steps.join('\n')}`);
    steps = [];
  };
  for (const block of message.blocks) {
    if (block.kind === 'tool') {
      steps.push(stepLine(block));
    } else if (block.content.trim() !== '') {
      flushSteps();
      parts.push(closeOpenFence(block.content.trim()));
    }
  }
  flushSteps();
  if (message.error) parts.push(`_${escapeMarkdownText(message.error.whatHappened)}_`);
  return parts.join('\n\n');
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** "2026-12-18 14:05" in the reader's own time zone. */
function exportDate(date: Date): string {
  return (
    `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`
  );
}

export function conversationMarkdown({ title, messages, exportedAt }: MarkdownExport): string {
  const sections = [
    `# ${escapeMarkdownText(title.trim() || 'New chat')}`,
    `_Exported ${exportDate(exportedAt)}_`,
  ];
  for (const message of messages) {
    if (message.role === 'user') {
      sections.push(USER_HEADING, escapeMarkdownText(message.content));
    } else {
      const reply = replyMarkdown(message);
      if (reply !== '') sections.push(ASSISTANT_HEADING, reply);
    }
  }
  return `${sections.join('\n\n')}\n`;
}

/** A file name for the export: the title without characters file systems refuse, ending in ".md". */
export function exportFileName(title: string): string {
  const printable = [...title].map((char) => (char < ' ' || char === '\u007f' ? ' ' : char)).join('');
  const cleaned = printable
    .replace(/[/\\:*?"<>|]+/g, ' ')
    .replace(/\s+/g, ' ')
    .replace(/^[ .]+|[ .]+$/g, '')
    .slice(0, 80)
    .trim();
  return `${cleaned || 'Conversation'}.md`;
}
