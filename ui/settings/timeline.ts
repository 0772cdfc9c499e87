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

/** The bucket a moment falls in, named by the reader's own calendar. */
export function calendarKey(at: Date, width: BucketWidth): string {
  const month = `${at.getFullYear()}-${at.getMonth() + 1}`;
  if (width === 'month') return month;
  const day = `${month}-${at.getDate()}`;
  return width === 'day' ? day : `${day}-${at.getHours()}`;
}

/** One bucket later in the local calendar: a day is a calendar day, 23 or 25 hours across a clock change. */
export function nextBucket(at: Date, width: BucketWidth): Date {
  const next = new Date(at.getTime());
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

export function fillTimeline(report: TimelineInput): UsageBucket[] {
  const start = new Date(report.periodStart);
  const end = new Date(report.periodEnd);
  if (report.timeline.length === 0 && start.getTime() === 0) return [];
  // "All time" starts at the epoch: filling decades of empty columns would say nothing.
  if (Number.isNaN(start.getTime()) || start.getFullYear() < 2000) return [...report.timeline];
  const byKey = new Map<string, UsageBucket>();
  for (const bucket of report.timeline) {
    const at = new Date(bucket.start);
    if (!Number.isNaN(at.getTime())) byKey.set(calendarKey(at, report.bucket), bucket);
  }
  const series: UsageBucket[] = [];
  for (let cursor = start; cursor < end && series.length < MAX_BUCKETS;) {
    series.push(byKey.get(calendarKey(cursor, report.bucket)) ?? zeroBucket(cursor));
    const next = nextBucket(cursor, report.bucket);
    // A clock that cannot move on (a malformed start) must not hold the loop.
    if (next.getTime() <= cursor.getTime()) break;
    cursor = next;
  }
  return series;
}
