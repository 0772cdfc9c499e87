import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { offsetChanges, usagePeriod, usageQuery } from './usage-period';

// Each zone gets its own expected instants: the period starts at local midnight, so the same local
// moment gives different UTC starts, and a daylight-saving change inside the period moves the offset.
interface Row {
  range: string;
  /** local time of the request: year, month (1-12), day, hour */
  at: [number, number, number, number];
  since: string;
  offset: number;
}

const zones: { zone: string; rows: Row[] }[] = [
  {
    zone: 'Europe/Berlin',
    rows: [
      // Wednesday 11 March 2026, 10:00 local (UTC+1)
      { range: 'today', at: [2026, 3, 11, 10], since: '2026-03-10T23:00:00.000Z', offset: -60 },
      { range: '7d', at: [2026, 3, 11, 10], since: '2026-03-04T23:00:00.000Z', offset: -60 },
      { range: '30d', at: [2026, 3, 11, 10], since: '2026-02-09T23:00:00.000Z', offset: -60 },
      { range: '12m', at: [2026, 3, 11, 10], since: '2025-03-31T22:00:00.000Z', offset: -60 },
      // Summer time (UTC+2) on the day; the 7-day period began in winter time.
      { range: '7d', at: [2026, 3, 30, 0], since: '2026-03-23T23:00:00.000Z', offset: -120 },
      { range: 'today', at: [2026, 1, 1, 0], since: '2025-12-31T23:00:00.000Z', offset: -60 },
      { range: '12m', at: [2026, 12, 31, 23], since: '2025-12-31T23:00:00.000Z', offset: -60 },
      { range: 'forever', at: [2026, 3, 11, 10], since: '1970-01-01T00:00:00.000Z', offset: -60 },
    ],
  },
  {
    zone: 'America/New_York',
    rows: [
      // Wednesday 11 March 2026, 10:00 local: daylight time (UTC-4) began on Sunday 8 March.
      { range: 'today', at: [2026, 3, 11, 10], since: '2026-03-11T04:00:00.000Z', offset: 240 },
      { range: '7d', at: [2026, 3, 11, 10], since: '2026-03-05T05:00:00.000Z', offset: 240 },
      { range: '30d', at: [2026, 3, 11, 10], since: '2026-02-10T05:00:00.000Z', offset: 240 },
      { range: '12m', at: [2026, 3, 11, 10], since: '2025-04-01T04:00:00.000Z', offset: 240 },
      // 23:30 local is already the next day in UTC; the period still counts local days.
      { range: 'today', at: [2026, 7, 4, 23], since: '2026-07-04T04:00:00.000Z', offset: 240 },
      { range: '12m', at: [2026, 1, 15, 9], since: '2025-02-01T05:00:00.000Z', offset: 300 },
      { range: 'bogus', at: [2026, 1, 15, 9], since: '1970-01-01T00:00:00.000Z', offset: 300 },
    ],
  },
];

describe.each(zones)('usage period in $zone', ({ zone, rows }) => {
  let previous: string | undefined;
  beforeAll(() => {
    previous = process.env.TZ;
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });

  it('runs in that zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
  });

  it.each(rows)('$range at $at', ({ range, at: [year, month, day, hour], since, offset }) => {
    const now = new Date(year, month - 1, day, hour, 30);
    const period = usagePeriod(range, now);
    expect(period.since.toISOString()).toBe(since);
    expect(period.timezoneOffsetMinutes).toBe(offset);
    expect(usageQuery(period)).toMatch(
      new RegExp(
        `^range=${encodeURIComponent(range)}&since=${encodeURIComponent(since)}&timezoneOffsetMinutes=${offset}&offsetChanges=${period.since.getTime()}%3A-?\\d+`,
      ),
    );
  });
});

describe('offsetChanges', () => {
  it.each([
    [
      'Australia/Sydney',
      '2025-12-31T13:00:00.000Z',
      '2026-12-10T00:00:00.000Z',
      [
        ['2025-12-31T13:00:00.000Z', -660],
        ['2026-04-04T16:00:00.000Z', -600],
        ['2026-10-03T16:00:00.000Z', -660],
      ],
    ],
    [
      'America/New_York',
      '2026-03-01T05:00:00.000Z',
      '2026-03-31T04:00:00.000Z',
      [
        ['2026-03-01T05:00:00.000Z', 300],
        ['2026-03-08T07:00:00.000Z', 240],
      ],
    ],
    [
      'Asia/Tokyo',
      '2025-01-01T00:00:00.000Z',
      '2026-01-01T00:00:00.000Z',
      [['2025-01-01T00:00:00.000Z', -540]],
    ],
  ] as const)('names each clock change in %s', (zone, from, to, expected) => {
    const previous = process.env.TZ;
    process.env.TZ = zone;
    try {
      const changes = offsetChanges(new Date(from), new Date(to));
      expect(changes.map((change) => [new Date(change.at).toISOString(), change.offset])).toEqual(expected);
    } finally {
      if (previous === undefined) delete process.env.TZ;
      else process.env.TZ = previous;
    }
  });
});

it('defaults to the last 30 days', () => {
  expect(usagePeriod(undefined, new Date(2026, 5, 30, 12)).range).toBe('30d');
});
