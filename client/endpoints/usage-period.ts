export type UsageRange = 'today' | '7d' | '30d' | '12m';

/** From `at` (ms since the epoch) on, local time is `offset` minutes from UTC (as getTimezoneOffset). */
export interface OffsetChange {
  at: number;
  offset: number;
}

export interface UsagePeriod {
  range: string;
  /** Start of the period, as a moment in time (local midnight of its first day). */
  since: Date;
  /** Minutes to add to local time to get UTC, as the platform reports it now. */
  timezoneOffsetMinutes: number;
  /** The offset at the start of the period and every change of it up to now (clock changes). */
  offsetChanges: OffsetChange[];
}

const DAY_MS = 86_400_000;
/** The service takes this many; an all-time period keeps the latest. */
const MAX_OFFSET_CHANGES = 400;

const offsetAt = (ms: number) => new Date(ms).getTimezoneOffset();

/**
 * The local offset at `from` and each moment it changes before `to`, so the service can place every
 * call in the local hour, day or month it happened in, whichever side of a clock change it lies.
 */
export function offsetChanges(from: Date, to: Date): OffsetChange[] {
  const changes: OffsetChange[] = [{ at: from.getTime(), offset: offsetAt(from.getTime()) }];
  let current = changes[0]!.offset;
  const end = to.getTime();
  for (let time = from.getTime(); time < end;) {
    const next = Math.min(time + DAY_MS, end);
    if (offsetAt(next) === current) {
      time = next;
      continue;
    }
    // The change lies in (time, next]: narrow it down to the millisecond.
    let low = time;
    let high = next;
    while (high - low > 1) {
      const middle = low + Math.floor((high - low) / 2);
      if (offsetAt(middle) === current) low = middle;
      else high = middle;
    }
    current = offsetAt(high);
    changes.push({ at: high, offset: current });
    time = high;
  }
  return changes.slice(-MAX_OFFSET_CHANGES);
}

/** The period a usage range covers, counted in the user's local calendar. */
export function usagePeriod(range: string = '30d', now: Date = new Date()): UsagePeriod {
  const year = now.getFullYear();
  const month = now.getMonth();
  const day = now.getDate();
  let since: Date;
  switch (range) {
    case 'today':
      since = new Date(year, month, day);
      break;
    case '7d':
      since = new Date(year, month, day - 6);
      break;
    case '30d':
      since = new Date(year, month, day - 29);
      break;
    case '12m':
      since = new Date(year, month - 11, 1);
      break;
    default:
      since = new Date(0);
  }
  return {
    range,
    since,
    timezoneOffsetMinutes: now.getTimezoneOffset(),
    offsetChanges: offsetChanges(since, now),
  };
}

/** The query of GET "/usage": range, since (UTC with milliseconds), the offset now and its changes. */
export function usageQuery(period: UsagePeriod): string {
  return new URLSearchParams([
    ['range', period.range],
    ['since', period.since.toISOString()],
    ['timezoneOffsetMinutes', String(period.timezoneOffsetMinutes)],
    ['offsetChanges', period.offsetChanges.map((change) => `${change.at}:${change.offset}`).join(',')],
  ]).toString();
}
