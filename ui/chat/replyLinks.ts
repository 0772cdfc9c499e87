// What a link in a reply can do. The system opener takes only web and mail addresses, so any other
// address (a relative path, a chat scheme) would be a link that does nothing and is shown as text.

export type LinkTarget =
  { kind: 'outside'; address: string } | { kind: 'in-reply'; fragment: string } | { kind: 'none' };

const OPENABLE = /^(https?:\/\/|mailto:)/i;

export function linkTarget(address: string | undefined): LinkTarget {
  if (!address) return { kind: 'none' };
  if (address.startsWith('#')) {
    const fragment = safeDecode(address.slice(1));
    return fragment === '' ? { kind: 'none' } : { kind: 'in-reply', fragment };
  }
  return OPENABLE.test(address) ? { kind: 'outside', address } : { kind: 'none' };
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A heading's fragment name as people write it by hand: lower case, words joined by "-". */
export function headingSlug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s_-]/gu, '')
    .replace(/\s+/g, '-');
}

/**
 * The element of a reply that a fragment names: an element with that id (the renderer prefixes the
 * ids it makes, footnotes among them), else a heading whose text gives that fragment.
 */
export function findInReply(root: ParentNode, fragment: string): Element | null {
  for (const id of [fragment, `user-content-${fragment}`]) {
    const found = [...root.querySelectorAll('[id]')].find((element) => element.id === id);
    if (found) return found;
  }
  const slug = headingSlug(fragment);
  return (
    [...root.querySelectorAll('h1, h2, h3, h4, h5, h6')].find(
      (heading) => headingSlug(heading.textContent ?? '') === slug,
    ) ?? null
  );
}
