import { describe, expect, it } from 'vitest';
import {
  formatCompactCount,
  formatCount,
  formatLargeCount,
  formatTokenCount,
  formatUsd,
  type CostForm,
} from './formats';

describe('money', () => {
  const cases: [CostForm, number, string][] = [
    ['running', 0, '$0.00'],
    ['running', 0.0042, '$0.0042'],
    ['running', 0.01, '$0.01'],
    ['running', 3.5, '$3.50'],
    ['step', 0.0004, '$0.0004'],
    ['step', 0.0042, '$0.0042'],
    ['step', 0.125, '$0.125'],
    ['step', 0.25, '$0.250'],
    ['step', 2, '$2.00'],
    ['build', 0, '$0.0000'],
    ['build', 0.00421, '$0.0042'],
    ['build', 0.01, '$0.01'],
    ['build', 1.234, '$1.23'],
    ['statement', 0, '$0.00'],
    ['statement', 0.004, '<$0.01'],
    ['statement', 0.01, '$0.01'],
    ['statement', 12.3, '$12.30'],
    ['statement', 1234.567, '$1234.57'],
  ];
  it.each(cases)('%s %s reads %s', (form, amount, text) => expect(formatUsd(amount, form)).toBe(text));
});

describe('counts', () => {
  it.each([
    ['formatCount', formatCount, 1_234_567, '1,234,567'],
    ['formatCompactCount', formatCompactCount, 1234, '1.2K'],
    ['formatCompactCount', formatCompactCount, 2_500_000, '2.5M'],
    ['formatCompactCount', formatCompactCount, 999, '999'],
    ['formatLargeCount', formatLargeCount, 0, '0'],
    ['formatLargeCount', formatLargeCount, 999_999, '999,999'],
    ['formatLargeCount', formatLargeCount, 1_000_000, '1M'],
    ['formatLargeCount', formatLargeCount, 1_200_000, '1.2M'],
  ])('%s %s reads %s', (_name, format, value, text) => expect(format(value, 'en-US')).toBe(text));

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [12345, '12k'],
    [999999, '1000k'],
    [2500000, '2.5M'],
  ])('build tokens %s read %s', (n, text) => expect(formatTokenCount(n)).toBe(text));
});
