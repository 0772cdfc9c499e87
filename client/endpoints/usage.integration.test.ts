// The usage timeline against the real service in a zone with clock changes: every call lands in the
// local month it happened in, and the months add up to the total.
import { afterEach, describe, expect, it } from 'vitest';
import { serviceForClient, signInAs } from '../../tests/support/client-service';
import { fillTimeline } from '../../ui/settings/timeline';
import { fetchUsage } from './usage';
import { readUsageReport } from './usage-records';

const { service } = serviceForClient();
const originalZone = process.env.TZ;

afterEach(() => {
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

// Local times: late on the last day and early on the first of months on both sides of a change.
const CALLS: { zone: string; local: [number, number, number, number, number]; cost: number }[] = [
  { zone: 'Australia/Sydney', local: [2026, 4, 30, 23, 30], cost: 1.11 },
  { zone: 'Australia/Sydney', local: [2026, 5, 1, 0, 30], cost: 2 },
  { zone: 'Australia/Sydney', local: [2026, 10, 31, 23, 30], cost: 0.5 },
  { zone: 'Australia/Sydney', local: [2026, 11, 1, 0, 30], cost: 0.25 },
  { zone: 'America/New_York', local: [2026, 3, 31, 23, 30], cost: 1.11 },
  { zone: 'America/New_York', local: [2026, 11, 1, 0, 30], cost: 2 },
  { zone: 'America/New_York', local: [2026, 2, 28, 23, 30], cost: 0.5 },
  { zone: 'Europe/London', local: [2026, 3, 31, 23, 30], cost: 1.11 },
  { zone: 'Europe/London', local: [2026, 10, 31, 23, 30], cost: 2 },
  { zone: 'Europe/London', local: [2026, 4, 1, 0, 30], cost: 0.5 },
];

describe.each(['Australia/Sydney', 'America/New_York', 'Europe/London'])('twelve months in %s', (zone) => {
  it('puts each call in its local month, and the months add up to the total', async () => {
    process.env.TZ = zone;
    const email = `usage-${zone.replace('/', '-').toLowerCase()}@example.com`;
    await signInAs(service, email);
    const calls = CALLS.filter((call) => call.zone === zone).map(({ local: [y, m, d, h, min], cost }) => ({
      at: new Date(y, m - 1, d, h, min),
      cost,
    }));
    for (const call of calls) {
      await service.control('record-usage', { email, costUsd: call.cost, occurredAt: call.at.toISOString() });
    }
    const now = new Date('2026-12-10T00:00:00Z');
    const report = readUsageReport(await fetchUsage('12m', now));
    const columns = fillTimeline({ ...report, periodEnd: now.toISOString() });
    expect(columns).toHaveLength(12);
    const cents = (amount: number) => Math.round(amount * 100);
    const byMonth = new Map(
      columns.map((column) => [new Date(column.start).getMonth(), cents(column.costUsd)]),
    );
    const expected = new Map<number, number>();
    for (const call of calls)
      expected.set(call.at.getMonth(), (expected.get(call.at.getMonth()) ?? 0) + cents(call.cost));
    for (const [month, amount] of expected) expect(byMonth.get(month)).toBe(amount);
    expect(columns.reduce((sum, column) => sum + cents(column.costUsd), 0)).toBe(cents(report.total.costUsd));
  });
});
