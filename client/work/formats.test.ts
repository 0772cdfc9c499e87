import { describe, expect, it } from 'vitest';
import {
  elapsedText,
  formatElapsed,
  formatPullRequestLabel,
  formatThreadContent,
  formatWorkUsage,
} from './formats';

describe('work formats', () => {
  it.each([
    [NaN, ''],
    [-1, ''],
    [0, '0s'],
    [59999, '59s'],
    [65000, '1m 5s'],
    [3599999, '59m 59s'],
    [(3600 + 125) * 1000, '1h 2m'],
    [26 * 3600 * 1000, '26h 0m'],
  ])('formatElapsed(%s) is %j', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it.each([
    [{ input: 1234, output: 56 }, '1.2k in · 56 out'],
    [{ input: 10, output: 20, cacheRead: 12345 }, '10 in · 20 out · 12k cached'],
    [{ input: 10, output: 20, cacheWrite: 5 }, '10 in · 20 out · 0 cached'],
    [{}, '0 in · 0 out'],
  ])('formatWorkUsage(%j) is %j', (usage, text) => expect(formatWorkUsage(usage)).toBe(text));
});

describe('formatThreadContent', () => {
  const long = 'x'.repeat(700);
  it.each([
    ['absent', undefined, ''],
    ['null', null, ''],
    ['text with runs of white space', '  one\n\n two\tthree  ', 'one two three'],
    ['a number', 42, '42'],
    ['a boolean', false, 'false'],
    ['an object with text', { text: 'said', message: 'not this' }, 'said'],
    ['an object with a message', { message: 'failed here' }, 'failed here'],
    ['a text content', { content: 'plain' }, 'plain'],
    [
      'a content list of parts',
      { content: [{ type: 'text', text: 'first' }, 'second', { type: 'image' }, 3] },
      'first second {"type":"image"} 3',
    ],
    ['an object without a known member', { tool: 'grep', args: ['-n'] }, '{"tool":"grep","args":["-n"]}'],
    ['a text that is not a known member', { text: 7 }, '{"text":7}'],
    ['a text of 700 characters', long, `${'x'.repeat(599)}…`],
    ['exactly 600 characters', 'y'.repeat(600), 'y'.repeat(600)],
  ])('%s', (_name, content, text) => expect(formatThreadContent(content)).toBe(text));

  it('cuts long text between characters, never inside one', () => {
    const line = formatThreadContent('😀'.repeat(650));
    expect(Array.from(line)).toHaveLength(600);
    expect(line.endsWith('😀…')).toBe(true);
  });
});

describe('formatPullRequestLabel', () => {
  it.each([
    ['https://github.com/acme/tools/pull/42', 'acme/tools#42'],
    ['https://github.com/acme/tools/pull/42/files?diff=split', 'acme/tools#42'],
    ['http://www.github.com/a-b/c.d/pull/7', 'a-b/c.d#7'],
    ['https://github.com/acme/tools/issues/42', 'github.com/acme/tools/issues/42'],
    ['https://github.com/acme/tools/pull/next', 'github.com/acme/tools/pull/next'],
    ['https://git.example.org/team/repo/merge_requests/3?x=1', 'git.example.org/team/repo/merge_requests/3'],
    ['not an address', 'not an address'],
  ])('%s is %j', (address, label) => expect(formatPullRequestLabel(address)).toBe(label));
});

describe('elapsed time in the header', () => {
  const start = Date.parse('2026-05-01T10:00:00Z');
  it.each([
    ['no status', null, true, ''],
    ['live, from startedAt', { status: 'running', startedAt: '2026-05-01T10:00:00Z' }, true, '1m 30s'],
    [
      'live, from the stream when startedAt is unreadable',
      { status: 'running', startedAt: 'soon' },
      true,
      '30s',
    ],
    ['finished, its duration', { status: 'shipped', durationMs: 3725000, startedAt: start }, false, '1h 2m'],
    [
      'finished, from its times',
      { status: 'shipped', startedAt: start, updatedAt: start + 65000 },
      false,
      '1m 5s',
    ],
    ['finished without times', { status: 'noop', startedAt: start }, false, ''],
    ['not live while running', { status: 'running', startedAt: start }, false, ''],
  ])('%s', (_name, status, live, text) =>
    expect(elapsedText(status, live, start + 90000, start + 60000)).toBe(text),
  );
});
