// Time and model name texts of the chat screens; money and counts are in client/formats.ts.

/** How long ago a conversation changed, for the Recents list. Empty when the value is no date. */
export function formatRecentTime(value: string, now: Date = new Date(), locale?: string): string {
  const time = Date.parse(value);
  if (Number.isNaN(time)) return '';
  const minutes = Math.max(0, Math.floor((now.getTime() - time) / 60000));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  const weeks = Math.floor(days / 7);
  if (weeks < 5) return `${weeks}w ago`;
  return new Date(time).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

/** Model names carry a release date ("-20250514") that says nothing to the reader. */
export function stripModelDate(model: string): string {
  return model.replace(/-202\d*$/, '');
}
