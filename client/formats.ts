// How every view writes money and counts. The forms differ on purpose (a statement rounds to the cent,
// a single step shows fractions of one), but each is written once, here, so the same amount never
// reads two ways by accident.

/**
 * - running: the conversation's running cost; four places for a non-zero amount under a cent.
 * - step: one step of a reply; four places under a cent, three under a dollar.
 * - build: a build's costs; four places under a cent, zero included.
 * - statement: settings and billing; whole cents, and "<$0.01" rather than "$0.00" for a non-zero
 *   amount too small to show.
 */
export type CostForm = 'running' | 'step' | 'build' | 'statement';

const dollars = (amount: number, places: number) => `$${amount.toFixed(places)}`;

export function formatUsd(amount: number, form: CostForm): string {
  const underACent = amount < 0.01;
  switch (form) {
    case 'running':
      return dollars(amount, amount > 0 && underACent ? 4 : 2);
    case 'step':
      return dollars(amount, underACent ? 4 : amount < 1 ? 3 : 2);
    case 'build':
      return dollars(amount, underACent ? 4 : 2);
    case 'statement':
      return amount > 0 && underACent ? '<$0.01' : dollars(amount, 2);
  }
}

/** Grouped digits in the reader's locale: "1,234,567". */
export function formatCount(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(value);
}

/** The short form in the reader's locale: "1.2K", "2.5M". */
export function formatCompactCount(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}

/** Grouped digits, or the short form from a million up, where digits stop being readable. */
export function formatLargeCount(value: number, locale?: string): string {
  return value >= 1_000_000 ? formatCompactCount(value, locale) : formatCount(value, locale);
}

/** Token counts in the build views, the same in every locale: "999", "1.2k", "12k", "2.5M". */
export function formatTokenCount(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1000000) return `${(n / 1000).toFixed(n < 10000 ? 1 : 0)}k`;
  return `${(n / 1000000).toFixed(1)}M`;
}
