import { describe, expect, it } from 'vitest';
import { formatRecentTime, stripModelDate } from './formats';

const now = new Date('2026-03-20T12:00:00Z');
const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
const MIN = 60_000;

describe('formatRecentTime', () => {
  it.each([
    ['30 seconds ago', ago(30_000), 'just now'],
    ['in the future', ago(-5 * MIN), 'just now'],
    ['59 minutes ago', ago(59 * MIN), '59m ago'],
    ['60 minutes ago', ago(60 * MIN), '1h ago'],
    ['23 hours ago', ago(23 * 60 * MIN), '23h ago'],
    ['6 days ago', ago(6 * 24 * 60 * MIN), '6d ago'],
    ['7 days ago', ago(7 * 24 * 60 * MIN), '1w ago'],
    ['34 days ago', ago(34 * 24 * 60 * MIN), '4w ago'],
    ['40 days ago', ago(40 * 24 * 60 * MIN), 'Feb 8'],
    ['not a date', 'yesterday-ish', ''],
  ])('%s', (_name, value, expected) => {
    expect(formatRecentTime(value, now, 'en-US')).toBe(expected);
  });
});

describe('model names', () => {
  it.each([
    ['claude-sonnet-4-20250514', 'claude-sonnet-4'],
    ['model-202', 'model'],
    ['gpt-2020-turbo', 'gpt-2020-turbo'],
    ['sonnet', 'sonnet'],
  ])('model name %s', (model, expected) => expect(stripModelDate(model)).toBe(expected));
});
