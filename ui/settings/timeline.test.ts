import { afterEach, describe, expect, it } from 'vitest';
import type { BucketWidth, UsageBucket } from '../../client/endpoints/usage-records';
import { usagePeriod } from '../../client/endpoints/usage-period';
import { fillTimeline, MAX_BUCKETS, nextBucket } from './timeline';

// The series is built in the reader's calendar, so every case names its zone; Node reads TZ afresh
// whenever it is set.
const originalZone = process.env.TZ;
afterEach(() => {
  // Assigning undefined would leave the text "undefined" as the zone.
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

function bucket(start: string, costUsd: number): UsageBucket {
  return {
    key: start,
    start,
    costUsd,
    tavrinCostUsd: costUsd,
    chargeableCostUsd: costUsd,
    calls: 1,
    inputTokens: 10,
    outputTokens: 5,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
  };
}

/** A local wall-clock time of the current zone as the timestamp the service would send. */
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).toISOString();
const wall = (b: UsageBucket) => {
  const at = new Date(b.start);
  return `${at.getMonth() + 1}/${at.getDate()} ${at.getHours()}h`;
};

function series(bucketWidth: BucketWidth, from: string, to: string, timeline: UsageBucket[] = []) {
  return fillTimeline({ bucket: bucketWidth, periodStart: from, periodEnd: to, timeline });
}

describe('fillTimeline', () => {
  it('gives every local day its own column across the spring clock change', () => {
    process.env.TZ = 'America/New_York';
    const filled = series('day', local(2026, 3, 5), local(2026, 3, 12), [bucket(local(2026, 3, 9, 14), 2)]);
    expect(filled.map(wall)).toEqual([
      '3/5 0h',
      '3/6 0h',
      '3/7 0h',
      '3/8 0h',
      '3/9 14h',
      '3/10 0h',
      '3/11 0h',
    ]);
    expect(filled.map((b) => b.costUsd)).toEqual([0, 0, 0, 0, 2, 0, 0]);
  });

  it('has 23 hours on the day the clocks go forward and 24 distinct hours on the day they go back', () => {
    process.env.TZ = 'America/New_York';
    const spring = series('hour', local(2026, 3, 8), local(2026, 3, 9));
    expect(spring).toHaveLength(23);
    expect(spring.map((b) => new Date(b.start).getHours())).not.toContain(2);
    const autumn = series('hour', local(2026, 11, 1), local(2026, 11, 2), [
      bucket('2026-11-01T06:30:00.000Z', 1),
    ]);
    const hours = autumn.map((b) => new Date(b.start).getHours());
    expect(new Set(hours).size).toBe(hours.length);
    // 06:30 UTC is 01:30 on the second pass through one o'clock: it lands in the one-o'clock column.
    expect(autumn[1]?.costUsd).toBe(1);
  });

  it('matches buckets by the local date when local midnight is the previous UTC day', () => {
    process.env.TZ = 'Asia/Tokyo';
    const filled = series('day', '2026-03-03T15:00:00.000Z', '2026-03-06T15:00:00.000Z', [
      bucket('2026-03-04T15:00:00.000Z', 4),
    ]);
    expect(filled.map((b) => b.costUsd)).toEqual([0, 4, 0]);
  });

  it('walks day buckets over the ends of short and long months', () => {
    process.env.TZ = 'Europe/Berlin';
    const filled = series('day', local(2026, 1, 30), local(2026, 3, 2), [bucket(local(2026, 2, 28, 9), 1)]);
    expect(filled.map(wall).slice(0, 3)).toEqual(['1/30 0h', '1/31 0h', '2/1 0h']);
    expect(filled.map(wall).slice(-2)).toEqual(['2/28 9h', '3/1 0h']);
    expect(filled).toHaveLength(31);
  });

  it('walks month buckets a year at a time and never spills past a short month', () => {
    process.env.TZ = 'Europe/Berlin';
    const filled = series('month', local(2025, 4, 1), local(2026, 4, 1), [bucket(local(2025, 12, 15), 3)]);
    expect(filled).toHaveLength(12);
    expect(filled.map((b) => new Date(b.start).getMonth() + 1)).toEqual([
      4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3,
    ]);
    expect(filled[8]?.costUsd).toBe(3);
    const afterJanuary31 = nextBucket(new Date(2026, 0, 31), 'month');
    expect([afterJanuary31.getMonth(), afterJanuary31.getDate()]).toEqual([1, 28]);
  });

  it('makes zero buckets keyed by their own start', () => {
    process.env.TZ = 'UTC';
    const [first] = series('day', '2026-05-01T00:00:00.000Z', '2026-05-02T00:00:00.000Z');
    expect(first).toMatchObject({ key: '2026-05-01T00:00:00.000Z', start: '2026-05-01T00:00:00.000Z' });
    expect([first?.costUsd, first?.calls, first?.inputTokens, first?.cacheWriteTokens]).toEqual([0, 0, 0, 0]);
  });

  it('stops at 400 buckets however long the period', () => {
    process.env.TZ = 'UTC';
    expect(series('hour', '2020-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')).toHaveLength(MAX_BUCKETS);
  });

  it('does not fill a period that starts before 2000, and has nothing for an empty one from the epoch', () => {
    process.env.TZ = 'UTC';
    const sent = [bucket('2024-02-01T00:00:00.000Z', 1), bucket('2026-01-01T00:00:00.000Z', 2)];
    const epoch = new Date(0).toISOString();
    expect(series('month', epoch, '2026-06-01T00:00:00.000Z', sent)).toEqual(sent);
    expect(series('month', epoch, '2026-06-01T00:00:00.000Z')).toEqual([]);
    expect(series('month', '1999-12-01T00:00:00.000Z', '2000-03-01T00:00:00.000Z')).toEqual([]);
  });
});

// The service cuts buckets with the one offset the request carried (the offset of "now"), so a period
// that spans a clock change gets days and months an hour off the local boundaries. This models that
// cut; the figures are the only thing the chart may not lose.
function serviceTimeline(
  calls: readonly { at: Date; cost: number }[],
  width: BucketWidth,
  offsetMinutes: number,
) {
  const offsetMs = offsetMinutes * 60_000;
  const byStart = new Map<number, UsageBucket>();
  for (const call of calls) {
    const civil = new Date(call.at.getTime() - offsetMs);
    const [y, m, d, h] = [
      civil.getUTCFullYear(),
      civil.getUTCMonth(),
      civil.getUTCDate(),
      civil.getUTCHours(),
    ];
    const localStart =
      width === 'month' ? Date.UTC(y, m, 1) : width === 'day' ? Date.UTC(y, m, d) : Date.UTC(y, m, d, h);
    const start = localStart + offsetMs;
    const sent = byStart.get(start) ?? { ...bucket(new Date(start).toISOString(), 0), calls: 0 };
    byStart.set(start, { ...sent, costUsd: sent.costUsd + call.cost, calls: sent.calls + 1 });
  }
  return [...byStart.values()].sort((a, b) => a.start.localeCompare(b.start));
}

const cents = (amount: number) => Math.round(amount * 100);

describe('fillTimeline across clock changes', () => {
  const zones = ['Australia/Sydney', 'America/New_York', 'Europe/London', 'Australia/Lord_Howe', 'UTC'];
  // One "now" in each half of the year, so a twelve-month period crosses both changes from either side.
  const nows = ['2026-12-15T03:00:00Z', '2026-07-15T03:00:00Z'];

  describe.each(zones)('in %s', (zone) => {
    it.each(nows)('keeps every month of twelve (now %s), each with its own figure', (at) => {
      process.env.TZ = zone;
      const now = new Date(at);
      const period = usagePeriod('12m', now);
      // A call early on the 1st, one mid-month and one late on the last day of every month: the calls
      // near the boundaries are the ones a fixed offset moves.
      const calls: { at: Date; cost: number }[] = [];
      for (let month = 0; month < 12; month += 1) {
        const first = new Date(period.since.getFullYear(), period.since.getMonth() + month, 1, 1, 30);
        const middle = new Date(first.getFullYear(), first.getMonth(), 15, 12);
        const last = new Date(first.getFullYear(), first.getMonth() + 1, 0, 22, 30);
        calls.push({ at: first, cost: 0.01 }, { at: middle, cost: 1 + month / 100 }, { at: last, cost: 0.1 });
      }
      const timeline = serviceTimeline(calls, 'month', period.timezoneOffsetMinutes);
      const filled = series('month', period.since.toISOString(), now.toISOString(), timeline);
      expect(filled).toHaveLength(12);
      const months = filled.map((b) => new Date(b.start).getMonth());
      expect(new Set(months).size).toBe(12);
      expect(months[0]).toBe(period.since.getMonth());
      const total = calls.reduce((sum, call) => sum + call.cost, 0);
      expect(cents(filled.reduce((sum, b) => sum + b.costUsd, 0))).toBe(cents(total));
      // Each column carries its own month's mid-month call, so no month shows another's figure.
      filled.forEach((column, month) => expect(column.costUsd).toBeGreaterThanOrEqual(1 + month / 100));
    });

    it.each(nows)('gives thirty days thirty columns adding up to the total (now %s)', (at) => {
      process.env.TZ = zone;
      const now = new Date(at);
      const period = usagePeriod('30d', now);
      const calls = Array.from({ length: 30 }, (_, index) => ({
        at: new Date(
          period.since.getFullYear(),
          period.since.getMonth(),
          period.since.getDate() + index,
          0,
          20,
        ),
        cost: 0.5,
      }));
      const filled = series('day', period.since.toISOString(), now.toISOString(), [
        ...serviceTimeline(calls, 'day', period.timezoneOffsetMinutes),
      ]);
      expect(filled).toHaveLength(30);
      expect(cents(filled.reduce((sum, b) => sum + b.costUsd, 0))).toBe(cents(15));
    });
  });

  // The days of the changes themselves, asked on the day (so the offset sent is the one after it).
  it.each([
    ['Australia/Sydney', '2026-04-05T13:00:00Z'],
    ['Australia/Sydney', '2026-10-04T13:00:00Z'],
    ['America/New_York', '2026-03-08T22:00:00Z'],
    ['America/New_York', '2026-11-01T22:00:00Z'],
  ])('keeps every hour of the day of a change in %s (%s)', (zone, at) => {
    process.env.TZ = zone;
    const now = new Date(at);
    const period = usagePeriod('today', now);
    const calls = [];
    for (let time = period.since.getTime(); time < now.getTime(); time += 20 * 60_000) {
      calls.push({ at: new Date(time), cost: 0.25 });
    }
    const filled = series('hour', period.since.toISOString(), now.toISOString(), [
      ...serviceTimeline(calls, 'hour', period.timezoneOffsetMinutes),
    ]);
    expect(cents(filled.reduce((sum, b) => sum + b.costUsd, 0))).toBe(cents(calls.length * 0.25));
    expect(new Set(filled.map((b) => b.start)).size).toBe(filled.length);
  });

  it('names an all-time month by the month it stands for, merging none of them', () => {
    process.env.TZ = 'Australia/Sydney';
    // May cut with the summer offset starts at 23:00 on April 30 local time.
    const sent = [bucket('2026-03-31T13:00:00.000Z', 1.11), bucket('2026-04-30T13:00:00.000Z', 2)];
    const filled = series('month', new Date(0).toISOString(), '2026-06-01T00:00:00.000Z', sent);
    expect(filled.map((b) => [new Date(b.start).getMonth() + 1, b.costUsd])).toEqual([
      [4, 1.11],
      [5, 2],
    ]);
  });
});
