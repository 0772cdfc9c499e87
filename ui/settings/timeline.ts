// The chart's series: the service sends only the buckets that had usage; the gaps are filled with
// zero buckets so that every hour, day or month of the period has its column.
import type { BucketWidth, UsageBucket } from '../../client/endpoints/usage-records';

/** No period gets more columns than this, however long it is. */
export const MAX_BUCKETS = 400;

export interface TimelineInput {
  bucket: BucketWidth;
  periodStart: string;
  periodEnd: string;
  timeline: readonly UsageBucket[];
}

const HOUR_MS = 3_600_000;

/**
 * How far a service bucket's start may sit before the local boundary it means. The service cuts days
 * and months with the one offset the request was made in, so across a clock change they start an hour
 * off the local midnight (either way). Hours are whole hours on both sides.
 */
function slackOf(width: BucketWidth): number {
  return width === 'hour' ? 0 : 3 * HOUR_MS;
}

/** The start of the local hour, day or month that holds a moment. */
export function bucketFloor(at: Date, width: BucketWidth): Date {
  if (width === 'hour')
    return new Date(at.getTime() - ((at.getMinutes() * 60 + at.getSeconds()) * 1000 + at.getMilliseconds()));
  if (width === 'month') return new Date(at.getFullYear(), at.getMonth(), 1);
  return new Date(at.getFullYear(), at.getMonth(), at.getDate());
}

/** The local bucket a service bucket's start stands for, allowing for the service's fixed offset. */
export function bucketStartOf(start: Date, width: BucketWidth): Date {
  return bucketFloor(new Date(start.getTime() + slackOf(width)), width);
}

/** One bucket later in the local calendar: a day is a calendar day, 23 or 25 hours across a clock change. */
export function nextBucket(at: Date, width: BucketWidth): Date {
  const next = new Date(at.getTime());
  // A local hour: on the day the clocks go back, the repeated hour is one column (two hours long).
  if (width === 'hour') next.setHours(next.getHours() + 1);
  else if (width === 'day') next.setDate(next.getDate() + 1);
  else {
    // From the 31st, "next month" must not spill over into the month after it.
    const day = next.getDate();
    next.setDate(1);
    next.setMonth(next.getMonth() + 1);
    const lastDay = new Date(next.getFullYear(), next.getMonth() + 1, 0).getDate();
    next.setDate(Math.min(day, lastDay));
  }
  return next;
}

function zeroBucket(at: Date): UsageBucket {
  const stamp = at.toISOString();
  return {
    key: stamp,
    start: stamp,
    costUsd: 0,
    tavrinCostUsd: 0,
    chargeableCostUsd: 0,
    calls: 0,
    inputTokens: 0,
    outputTokens: 0,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
  };
}

function addFigures(into: UsageBucket, from: UsageBucket): UsageBucket {
  return {
    ...into,
    costUsd: into.costUsd + from.costUsd,
    tavrinCostUsd: into.tavrinCostUsd + from.tavrinCostUsd,
    chargeableCostUsd: into.chargeableCostUsd + from.chargeableCostUsd,
    calls: into.calls + from.calls,
    inputTokens: into.inputTokens + from.inputTokens,
    outputTokens: into.outputTokens + from.outputTokens,
    cacheReadTokens: into.cacheReadTokens + from.cacheReadTokens,
    cacheWriteTokens: into.cacheWriteTokens + from.cacheWriteTokens,
  };
}

/** The column for a moment: the last whose start is not after it, the first for anything earlier. */
function columnOf(starts: readonly number[], at: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if ((starts[middle] ?? 0) <= at) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** A service bucket placed in its column: it keeps its own start when that lies in the column. */
function placed(bucket: UsageBucket, column: Date, next: Date): UsageBucket {
  const at = new Date(bucket.start).getTime();
  if (at >= column.getTime() && at < next.getTime()) return { ...bucket };
  const stamp = column.toISOString();
  return { ...bucket, key: stamp, start: stamp };
}

/**
 * "All time" is not filled, but each bucket is still named by the local boundary it stands for, and
 * two that stand for the same one become one.
 */
function unfilled(report: TimelineInput): UsageBucket[] {
  const series: UsageBucket[] = [];
  let lastStart = Number.NaN;
  for (const bucket of report.timeline) {
    const at = new Date(bucket.start);
    if (Number.isNaN(at.getTime())) {
      series.push(bucket);
      continue;
    }
    const column = bucketStartOf(at, report.bucket);
    const last = series[series.length - 1];
    if (last && column.getTime() === lastStart) series[series.length - 1] = addFigures(last, bucket);
    else series.push(placed(bucket, column, nextBucket(column, report.bucket)));
    lastStart = column.getTime();
  }
  return series;
}

/**
 * One column per local hour, day or month of the period, the service's buckets placed by time into
 * the column they stand for. Every bucket lands in exactly one column, so the columns always add up
 * to the period's total, whatever the clock changes in between.
 */
export function fillTimeline(report: TimelineInput): UsageBucket[] {
  const start = new Date(report.periodStart);
  const end = new Date(report.periodEnd);
  if (report.timeline.length === 0 && start.getTime() === 0) return [];
  // "All time" starts at the epoch: filling decades of empty columns would say nothing.
  if (Number.isNaN(start.getTime()) || start.getFullYear() < 2000) return unfilled(report);
  const columns: Date[] = [];
  for (let cursor = start; cursor < end && columns.length < MAX_BUCKETS;) {
    columns.push(cursor);
    const next = nextBucket(cursor, report.bucket);
    // A clock that cannot move on (a malformed start) must not hold the loop.
    if (next.getTime() <= cursor.getTime()) break;
    cursor = next;
  }
  if (columns.length === 0) return unfilled(report);
  const starts = columns.map((column) => column.getTime());
  const series: (UsageBucket | null)[] = columns.map(() => null);
  const slack = slackOf(report.bucket);
  for (const bucket of report.timeline) {
    const at = new Date(bucket.start).getTime();
    if (Number.isNaN(at)) continue;
    const index = columnOf(starts, at + slack);
    const column = columns[index] as Date;
    const here = series[index];
    series[index] = here
      ? addFigures(here, bucket)
      : placed(bucket, column, nextBucket(column, report.bucket));
  }
  return series.map((bucket, index) => bucket ?? zeroBucket(columns[index] as Date));
}
