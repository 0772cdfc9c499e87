/**
 * The text of a standing rule as the service counts it: at most 500 Unicode characters (an emoji is one,
 * not the two UTF-16 units a text field's maxLength counts), and nothing of only blank or invisible
 * characters.
 */
export const RULE_CHARACTER_LIMIT = 500;

// White space plus the characters that show as nothing: no-break, zero-width and other Unicode spaces,
// joiners, the soft hyphen and the byte order mark.
const EDGE =
  '[\\s\\u00a0\\u00ad\\u1680\\u180e\\u2000-\\u200d\\u2028\\u2029\\u202f\\u205f\\u2060\\u3000\\ufeff]+';
const EDGES = new RegExp(`^${EDGE}|${EDGE}$`, 'gu');

/** The rule without leading and trailing blank or invisible characters; empty when that is all it was. */
export function trimRule(text: string): string {
  return text.replace(EDGES, '');
}

/** How many characters the service counts in text. */
export function ruleLength(text: string): number {
  return Array.from(text).length;
}

/** Text cut to the limit by characters, never through the middle of one. */
export function clampRule(text: string): string {
  const characters = Array.from(text);
  return characters.length <= RULE_CHARACTER_LIMIT
    ? text
    : characters.slice(0, RULE_CHARACTER_LIMIT).join('');
}
