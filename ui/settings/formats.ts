// Times and days as the settings sections write them; money and counts are in client/formats.ts.

const MINUTE_MS = 60_000;

/** "never", "just now", "{m}m ago", "{h}h ago" or "{d}d ago"; each step rounds to the nearest whole. */
export function relativeTime(timestamp: string | null | undefined, now: number = Date.now()): string {
  if (timestamp === null || timestamp === undefined || timestamp === '') return 'never';
  const at = Date.parse(timestamp);
  if (Number.isNaN(at)) return 'never';
  const minutes = Math.round((now - at) / MINUTE_MS);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.round(hours / 24)}d ago`;
}

/** Short month, day and year in the reader's calendar; "—" when there is no date. */
export function formatDay(timestamp: string | null | undefined, locale?: string): string {
  if (!timestamp) return '—';
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return '—';
  return at.toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
}
