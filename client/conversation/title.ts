const STOP_WORDS = new Set([
  'a',
  'an',
  'and',
  'are',
  'can',
  'check',
  'clicking',
  'could',
  'for',
  'from',
  'help',
  'i',
  'im',
  'in',
  'is',
  'it',
  'me',
  'my',
  'noticed',
  'noticing',
  'of',
  'on',
  'please',
  'quickly',
  'renders',
  'that',
  'the',
  'this',
  'to',
  'want',
  'were',
  'what',
  'whats',
  'when',
  'with',
  'would',
  'you',
  'your',
]);

export const NEW_CHAT_TITLE = 'New chat';
const MAX_TITLE_LENGTH = 60;

function cleanWord(word: string): string {
  return word.replace(/^[^\p{L}\p{N}]+/u, '').replace(/[^\p{L}\p{N}+#.-]+$/u, '');
}

function isStopWord(word: string): boolean {
  return STOP_WORDS.has(word.toLowerCase().replace(/[.’']/g, ''));
}

/** A short title for a new conversation, made from the content words of its first message. */
export function deriveTitle(text: string): string {
  const firstLine = text.trim().split('\n')[0] ?? '';
  const line = firstLine
    .replace(/\s+/g, ' ')
    .replace(/^[-*#>\s]+/, '')
    .trim();
  if (line === '') return NEW_CHAT_TITLE;

  const words = line
    .split(/\s+/)
    .map(cleanWord)
    .filter((word) => word !== '' && !isStopWord(word))
    .slice(0, 6);
  const base = words.length >= 2 ? words.join(' ') : line;
  const chars = Array.from(base.charAt(0).toUpperCase() + base.slice(1));
  if (chars.length <= MAX_TITLE_LENGTH) return chars.join('');
  return `${chars
    .slice(0, MAX_TITLE_LENGTH - 1)
    .join('')
    .trimEnd()}…`;
}

/** The label of a tool phase: its input as JSON, cut to 80 characters. */
export function toolLabel(name: string, input: unknown): string {
  const json = JSON.stringify(input) ?? 'undefined';
  const preview = json.length > 80 ? `${json.slice(0, 77)}...` : json;
  return `${name}(${preview})`;
}
