import { afterEach, describe, expect, it } from 'vitest';
import { formatDay, relativeTime } from './formats';
import { usageLabel } from './usageLabels';

const NOW = Date.parse('2026-06-15T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe('relativeTime', () => {
  it.each([
    ['no timestamp', undefined, 'never'],
    ['null', null, 'never'],
    ['empty text', '', 'never'],
    ['not a date', 'yesterday-ish', 'never'],
    ['20 seconds ago', ago(20_000), 'just now'],
    ['29 seconds ago rounds down to 0 minutes', ago(29_000), 'just now'],
    ['30 seconds ago rounds up to a minute', ago(30_000), '1m ago'],
    ['90 seconds ago', ago(90_000), '2m ago'],
    ['59 minutes ago', ago(59 * 60_000), '59m ago'],
    ['89 minutes ago', ago(89 * 60_000), '1h ago'],
    ['90 minutes ago', ago(90 * 60_000), '2h ago'],
    ['1,379 minutes ago', ago(1379 * 60_000), '23h ago'],
    ['1,420 minutes ago', ago(1420 * 60_000), '1d ago'],
    ['36 hours ago', ago(36 * 3_600_000), '2d ago'],
    ['in the future', new Date(NOW + 3 * 3_600_000).toISOString(), 'just now'],
  ])('%s', (_name, stamp, expected) => {
    expect(relativeTime(stamp, NOW)).toBe(expected);
  });
});

describe('formatDay', () => {
  const originalZone = process.env.TZ;
  afterEach(() => {
    if (originalZone === undefined) delete process.env.TZ;
    else process.env.TZ = originalZone;
  });

  it('writes the short month, day and year, or a dash for no date', () => {
    process.env.TZ = 'UTC';
    expect(formatDay('2026-07-04T12:00:00.000Z', 'en-US')).toBe('Jul 4, 2026');
    expect(formatDay(null)).toBe('—');
    expect(formatDay('not a date')).toBe('—');
  });
});

describe('usageLabel', () => {
  it.each([
    ['device_sync', 'Device sync — new sessions'],
    ['search_embedding', 'Search-query embeddings'],
    ['chat', 'Chat responses'],
    ['brand_new_kind', 'brand new kind'],
    ['toString', 'toString'],
  ])('%s reads %s', (key, expected) => {
    expect(usageLabel(key)).toBe(expected);
  });
});
