export type UsageRange = 'today' | '7d' | '30d' | '12m';

export interface UsagePeriod {
  range: string;
  /** Start of the period, as a moment in time (local midnight of its first day). */
  since: Date;
  /** Minutes to add to local time to get UTC, as the platform reports it now. */
  timezoneOffsetMinutes: number;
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
  return { range, since, timezoneOffsetMinutes: now.getTimezoneOffset() };
}

/** The query of GET "/usage": range, since (UTC with milliseconds), timezoneOffsetMinutes. */
export function usageQuery(period: UsagePeriod): string {
  return new URLSearchParams([
    ['range', period.range],
    ['since', period.since.toISOString()],
    ['timezoneOffsetMinutes', String(period.timezoneOffsetMinutes)],
  ]).toString();
}
