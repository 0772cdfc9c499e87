import { describe, expect, it } from 'vitest';
import type { Profile, RulesSnapshot } from '../../../client/endpoints/memory';
import {
  ledePieces,
  miningPercent,
  rulesView,
  shouldPollAgain,
  sourcePhrase,
  withAddedRule,
  withDecision,
  withoutEnforcedRule,
} from './standingRules';

const sources = (...keys: string[]) => keys.map((source) => ({ source, count: 0 }));
const stats = (conversations: number, keys: string[] = [], digested = 0) => ({
  conversations,
  digested,
  entities: 0,
  sources: sources(...keys),
});
const profile = (conversations: number, ready: boolean): Profile => ({
  ready,
  stats: stats(conversations),
  entities: [],
});
const snapshot = (patch: Partial<RulesSnapshot> = {}): RulesSnapshot => ({
  rules: [],
  emerging: [],
  enforced: [],
  mining: false,
  ...patch,
});

describe('sourcePhrase', () => {
  it.each([
    [[], 'your history'],
    [['claude'], 'Claude'],
    [['wispr', 'cli'], 'Wispr Flow & the CLI'],
    [['claude_code', 'codex', 'chatgpt'], 'Claude Code, Codex & ChatGPT'],
    [['desktop', 'gemini'], 'the desktop app & gemini'],
    // A key that happens to name an object member is still an unknown key.
    [['constructor'], 'constructor'],
  ])('%j reads %s', (keys, phrase) => {
    expect(sourcePhrase(sources(...keys))).toBe(phrase);
  });
});

describe('the ready view opens with', () => {
  const lede = (conversations: number, keys: string[]) =>
    ledePieces(stats(conversations, keys))
      .map((piece) => piece.text)
      .join('');

  it.each([
    [1, ['claude'], 'From 1 session across Claude, here are'],
    [2, ['claude'], 'From 2 sessions across Claude, here are'],
    [0, [], 'From 0 sessions across your history, here are'],
    [
      12345,
      ['chatgpt', 'codex'],
      `From ${(12345).toLocaleString()} sessions across ChatGPT & Codex, here are`,
    ],
  ])('%i sessions from %j', (conversations, keys, start) => {
    expect(lede(conversations, keys)).toBe(
      `${start} the rules you keep giving your agents. Accept the ones you want enforced on every run — on any model.`,
    );
  });

  it('the count and the promise in bold', () => {
    const bold = ledePieces(stats(3, ['claude'])).filter((piece) => piece.bold);
    expect(bold.map((piece) => piece.text)).toEqual(['3', 'enforced on every run']);
  });
});

describe('view and polling', () => {
  it.each([
    // conversations, ready, mining → view, poll again
    [0, false, true, 'nothing', false],
    [0, true, false, 'nothing', false],
    [4, false, true, 'mining', true],
    [4, true, true, 'mining', true],
    [4, false, false, 'ready', true],
    [4, true, false, 'ready', false],
  ] as const)('%i sessions, ready %s, mining %s: %s, poll %s', (conversations, ready, mining, view, poll) => {
    expect(rulesView(profile(conversations, ready), snapshot({ mining }))).toBe(view);
    expect(shouldPollAgain(profile(conversations, ready), snapshot({ mining }))).toBe(poll);
  });

  it('shows rules already confirmed while mining goes on', () => {
    const confirmed = { id: 'r1', rule: 'Use pnpm', occurrences: 3 };
    expect(rulesView(profile(4, false), snapshot({ mining: true, rules: [confirmed] }))).toBe('ready');
    expect(rulesView(profile(4, false), snapshot({ mining: true, emerging: [confirmed] }))).toBe('mining');
  });

  it.each([
    [0, 0, 0],
    [10, 3, 30],
    [3, 1, 33],
    [3, 2, 67],
  ])('%i sessions, %i digested: %i %%', (conversations, digested, percent) => {
    expect(miningPercent(stats(conversations, [], digested))).toBe(percent);
  });
});

describe('optimistic changes', () => {
  const tests = { id: 'r/1', rule: 'Run the tests', occurrences: 3, reason: 'asked in 3 sessions' };
  const tabs = { id: 'r/2', rule: 'Use tabs', occurrences: 1 };

  it('enforcing moves the rule into the enforced list with its reason, from either list', () => {
    const next = withDecision(snapshot({ rules: [tests, tabs], emerging: [tests] }), tests, 'enforce');
    expect(next.rules).toEqual([tabs]);
    expect(next.emerging).toEqual([]);
    expect(next.enforced).toEqual([{ rule: 'Run the tests', reason: 'asked in 3 sessions' }]);
  });

  it('dismissing only removes', () => {
    const next = withDecision(snapshot({ emerging: [tabs], enforced: [{ rule: 'x' }] }), tabs, 'dismiss');
    expect(next).toEqual(snapshot({ enforced: [{ rule: 'x' }] }));
  });

  it('the same text added twice is listed twice and removed together', () => {
    const twice = withAddedRule(
      withAddedRule(snapshot({ enforced: [{ rule: 'Keep it' }] }), 'Use tabs'),
      'Use tabs',
    );
    expect(twice.enforced).toEqual([
      { rule: 'Keep it' },
      { rule: 'Use tabs', source: 'added by you' },
      { rule: 'Use tabs', source: 'added by you' },
    ]);
    expect(withoutEnforcedRule(twice, 'Use tabs').enforced).toEqual([{ rule: 'Keep it' }]);
  });
});
