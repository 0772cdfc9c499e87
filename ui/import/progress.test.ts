import { describe, expect, it } from 'vitest';
import { formatBytes, progressFraction } from './progress';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [123_456, '123 KB'],
    [99_949_999, '99.9 MB'],
    [104_857_600, '105 MB'],
    [3_200_000_000, '3.2 GB'],
  ])('%d bytes read as %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('progressFraction', () => {
  it.each([
    { read: 0, sent: 0, total: 0, fraction: 0 },
    { read: 50, sent: 0, total: 100, fraction: 0.25 },
    { read: 100, sent: 100, total: 100, fraction: 1 },
    // A stated size that was too small never takes the bar past its end.
    { read: 150, sent: 120, total: 100, fraction: 1 },
  ])('$read read and $sent sent of $total', ({ fraction, ...progress }) => {
    expect(progressFraction(progress)).toBe(fraction);
  });
});
