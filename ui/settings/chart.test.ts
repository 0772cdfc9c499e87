import { afterEach, describe, expect, it } from 'vitest';
import type { UsageBucket } from '../../client/endpoints/usage-records';
import { axisLabels, barHeight, barLabel, chartTitle, hoverText, largestCost } from './chart';

const originalZone = process.env.TZ;
afterEach(() => {
  // Assigning undefined would leave the text "undefined" as the zone.
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

function days(count: number, from: Date): UsageBucket[] {
  return Array.from({ length: count }, (_, index) => {
    const start = new Date(from.getFullYear(), from.getMonth(), from.getDate() + index).toISOString();
    return {
      key: start,
      start,
      costUsd: 0,
      tavrinCostUsd: 0,
      chargeableCostUsd: 0,
      calls: 0,
      inputTokens: 0,
      outputTokens: 0,
      cacheReadTokens: 0,
      cacheWriteTokens: 0,
    };
  });
}

describe('bar heights', () => {
  it.each([
    ['the largest cost fills the chart', 2, 2, 116],
    ['half the largest', 1, 2, 58],
    ['a sliver still shows 4 px', 0.001, 50, 4],
    ['no cost is a 1 px baseline', 0, 2, 1],
    ['nothing cost anything', 0, 0, 1],
  ])('%s', (_name, cost, largest, height) => {
    expect(barHeight(cost, largest)).toBe(height);
  });

  it('takes the largest positive cost, 0 when none is', () => {
    const week = days(3, new Date(2026, 0, 1));
    expect(largestCost(week)).toBe(0);
    week[1]!.costUsd = 3.5;
    expect(largestCost(week)).toBe(3.5);
  });
});

describe('axis labels', () => {
  it('labels each of seven days with its short weekday', () => {
    process.env.TZ = 'UTC';
    expect(axisLabels(days(7, new Date(2026, 5, 1)), 'day', 'en-US')).toEqual([
      'Mon',
      'Tue',
      'Wed',
      'Thu',
      'Fri',
      'Sat',
      'Sun',
    ]);
  });

  it('labels every fifth of thirty days, and the last, as month/day', () => {
    process.env.TZ = 'UTC';
    const labels = axisLabels(days(30, new Date(2026, 5, 1)), 'day', 'en-US');
    expect(labels.flatMap((label, index) => (label ? [`${index + 1}:${label}`] : []))).toEqual([
      '1:6/1',
      '6:6/6',
      '11:6/11',
      '16:6/16',
      '21:6/21',
      '26:6/26',
      '30:6/30',
    ]);
  });

  it('labels every fourth of 24 hours, and the last, with the hour alone', () => {
    process.env.TZ = 'America/Chicago';
    const hours = Array.from({ length: 24 }, (_, hour) => ({
      ...days(1, new Date(2026, 5, 1))[0]!,
      start: new Date(2026, 5, 1, hour).toISOString(),
    }));
    const labels = axisLabels(hours, 'hour', 'en-US');
    expect(labels.filter(Boolean)).toEqual(['12 AM', '4 AM', '8 AM', '12 PM', '4 PM', '8 PM', '11 PM']);
    expect(labels[23]).toBe('11 PM');
  });

  it('writes months with a two-digit year and nine days in the compact form', () => {
    process.env.TZ = 'UTC';
    const month = { ...days(1, new Date(2026, 0, 1))[0]!, start: new Date(2026, 2, 1).toISOString() };
    expect(axisLabels([month], 'month', 'en-US')).toEqual(['Mar 26']);
    expect(axisLabels(days(9, new Date(2026, 5, 1)), 'day', 'en-US')[0]).toBe('6/1');
  });
});

describe('titles and hover texts', () => {
  it('names the chart by its bucket width', () => {
    expect([chartTitle('month'), chartTitle('hour'), chartTitle('day')]).toEqual([
      'Monthly provider cost',
      'Hourly provider cost',
      'Daily provider cost',
    ]);
  });

  it('counts cache reads and writes as input and labels the bar with its date', () => {
    process.env.TZ = 'UTC';
    const [day] = days(1, new Date(2026, 5, 3));
    const busy = {
      ...day!,
      costUsd: 1.5,
      calls: 3,
      inputTokens: 1000,
      cacheReadTokens: 500,
      cacheWriteTokens: 250,
      outputTokens: 1_500_000,
    };
    const lines = hoverText(busy, 'en-US').split('\n');
    expect(lines).toHaveLength(3);
    expect(lines.slice(1)).toEqual(['$1.50 · 3 calls', '1,750 input · 1.5M output tokens']);
    expect(lines[0]).toContain('Jun 3, 2026');
    expect(barLabel(busy, 'day', 'en-US')).toBe('$1.50 on 6/3');
  });
});
