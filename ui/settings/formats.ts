// Times, amounts and counts as the settings sections write them; other views reuse them.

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

/** Dollars with two decimals; a cost too small to show as a cent reads "<$0.01" rather than "$0.00". */
export function formatCost(amount: number): string {
  if (amount > 0 && amount < 0.01) return '<$0.01';
  return `$${amount.toFixed(2)}`;
}

/** Grouped digits, or the compact form (1.2M) from a million up, where digits stop being readable. */
export function formatCount(value: number, locale?: string): string {
  if (value >= 1_000_000) {
    return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
  }
  return new Intl.NumberFormat(locale).format(value);
}

/** Short month, day and year in the reader's calendar; "—" when there is no date. */
export function formatDay(timestamp: string | null | undefined, locale?: string): string {
  if (!timestamp) return '—';
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return '—';
  return at.toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
}
