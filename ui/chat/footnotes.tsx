import { createContext, useContext } from 'react';

/** Footnote label → its number in the whole reply (blocks are rendered apart and would count from 1). */
export const FootnoteNumbers = createContext<ReadonlyMap<string, number>>(new Map());

const REFERENCE_PREFIX = '#user-content-fn-';

/** The number a footnote reference shows, by its label in the whole reply. */
export function FootnoteNumber({ href, fallback }: { href: string | undefined; fallback: React.ReactNode }) {
  const numbers = useContext(FootnoteNumbers);
  if (!href?.startsWith(REFERENCE_PREFIX)) return <>{fallback}</>;
  let label = href.slice(REFERENCE_PREFIX.length);
  try {
    label = decodeURIComponent(label);
  } catch {
    // Keep the label as written.
  }
  return <>{numbers.get(label.toLowerCase()) ?? fallback}</>;
}

/** The source that lists every footnote once, numbered in the order the reply first refers to them. */
export function footnotesSource(order: readonly string[], definitions: string): string {
  return `${order.map((label) => `[^${label}]`).join(' ')}\n\n${definitions}`;
}
