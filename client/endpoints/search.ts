import { expectOk, readObject, serviceRequest } from './request';
import { isText, listOf, shape } from './validate';

const SEARCH_TIMEOUT_MS = 5000;

/** The marks the service puts around the matching words of a snippet. */
const MATCH_START = '\u0002';
const MATCH_END = '\u0003';

/** One conversation found by a search, with the message to open it at (none when only its title matched). */
export interface ConversationHit {
  threadId: string;
  title: string;
  updatedAt: string;
  messageId: string | null;
  snippet: string;
}

const isHit = shape<ConversationHit>({
  threadId: isText,
  title: isText,
  updatedAt: isText,
  messageId: (value: unknown) => value === null || isText(value),
  snippet: isText,
});

/** GET "/conversations/search": the signed-in user's saved conversations holding every word, best first. */
export async function searchConversations(text: string, signal?: AbortSignal): Promise<ConversationHit[]> {
  const query = new URLSearchParams({ q: text.slice(0, 150) });
  const response = await serviceRequest(`/conversations/search?${query.toString()}`, {
    timeoutMs: SEARCH_TIMEOUT_MS,
    ...(signal ? { signal } : {}),
  });
  await expectOk(response, 'CONVERSATION_SEARCH_FAILED');
  return listOf((await readObject(response)).results, isHit);
}

/** A snippet as pieces of plain text, each marked when it is a matching word; line breaks become blanks. */
export function snippetParts(snippet: string): { text: string; match: boolean }[] {
  const parts: { text: string; match: boolean }[] = [];
  let match = false;
  let text = '';
  const flush = () => {
    if (text !== '') parts.push({ text: text.replace(/\s+/g, ' '), match });
    text = '';
  };
  for (const char of snippet) {
    if (char === MATCH_START || char === MATCH_END) {
      flush();
      match = char === MATCH_START;
    } else {
      text += char;
    }
  }
  flush();
  return parts;
}
