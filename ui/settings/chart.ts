// What the usage chart draws: bar heights, titles, labels and hover texts, all from the bucket series.
import type { BucketWidth, UsageBucket } from '../../client/endpoints/usage-records';
import { formatLargeCount, formatUsd } from '../../client/formats';

/** The tallest bar, in pixels; every other bar is drawn in proportion to it. */
export const CHART_HEIGHT = 116;

export function chartTitle(width: BucketWidth): string {
  if (width === 'month') return 'Monthly provider cost';
  if (width === 'hour') return 'Hourly provider cost';
  return 'Daily provider cost';
}

/** The largest cost of the series, 0 when no bucket cost anything. */
export function largestCost(buckets: readonly UsageBucket[]): number {
  return buckets.reduce((largest, bucket) => Math.max(largest, bucket.costUsd), 0);
}

/** Any cost at all stays visible (4 px at least); an empty bucket is a 1 px baseline. */
export function barHeight(cost: number, largest: number): number {
  if (largest > 0 && cost > 0) return Math.max(4, (cost / largest) * CHART_HEIGHT);
  return 1;
}

export function inputTokens(figures: {
  inputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
}): number {
  return figures.inputTokens + figures.cacheReadTokens + figures.cacheWriteTokens;
}

/** A bucket's date as the axis writes it; `compact` picks numeric month/day over the weekday. */
export function bucketLabel(start: string, width: BucketWidth, compact: boolean, locale?: string): string {
  const at = new Date(start);
  if (Number.isNaN(at.getTime())) return '';
  if (width === 'hour') return at.toLocaleTimeString(locale, { hour: 'numeric' });
  if (width === 'month') return at.toLocaleDateString(locale, { month: 'short', year: '2-digit' });
  return compact
    ? at.toLocaleDateString(locale, { month: 'numeric', day: 'numeric' })
    : at.toLocaleDateString(locale, { weekday: 'short' });
}

/** Labels under the columns: about seven of a long series (and always the last), every one of a short. */
export function axisLabels(buckets: readonly UsageBucket[], width: BucketWidth, locale?: string): string[] {
  const count = buckets.length;
  const step = count > 16 ? Math.ceil(count / 7) : 1;
  const compact = count > 8;
  return buckets.map((bucket, index) =>
    index % step === 0 || index === count - 1 ? bucketLabel(bucket.start, width, compact, locale) : '',
  );
}

/** The three lines shown when the pointer rests on a column. */
export function hoverText(bucket: UsageBucket, locale?: string): string {
  const at = new Date(bucket.start);
  const when = Number.isNaN(at.getTime())
    ? bucket.start
    : at.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  return [
    when,
    `${formatUsd(bucket.costUsd, 'statement')} · ${bucket.calls} calls`,
    `${formatLargeCount(inputTokens(bucket), locale)} input · ${formatLargeCount(bucket.outputTokens, locale)} output tokens`,
  ].join('\n');
}

export function barLabel(bucket: UsageBucket, width: BucketWidth, locale?: string): string {
  return `${formatUsd(bucket.costUsd, 'statement')} on ${bucketLabel(bucket.start, width, true, locale)}`;
}
