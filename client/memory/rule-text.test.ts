import { describe, expect, it } from 'vitest';
import { clampRule, RULE_CHARACTER_LIMIT, ruleLength, trimRule } from './rule-text';

describe('rule text', () => {
  it('counts and cuts by characters, as the service does', () => {
    const rocket = '\u{1F680}';
    const emoji = rocket.repeat(RULE_CHARACTER_LIMIT);
    expect(emoji.length).toBe(1000);
    expect(ruleLength(emoji)).toBe(500);
    expect(clampRule(emoji)).toBe(emoji);
    expect(clampRule(`${emoji}x`)).toBe(emoji);
    expect(clampRule('ж'.repeat(501))).toBe('ж'.repeat(500));
    expect(ruleLength(clampRule(`a${rocket.repeat(500)}`))).toBe(500);
    expect(clampRule(`a${rocket.repeat(500)}`).endsWith('\uD83D')).toBe(false);
  });

  it.each([
    ['  ', ''],
    ['\u00a0\u200b \u200b', ''],
    ['\u3000\ufeff\t', ''],
    ['\u200bUse tabs\u00a0', 'Use tabs'],
    ['Use\u00a0tabs', 'Use\u00a0tabs'],
  ])('trims %j to %j', (text, trimmed) => {
    expect(trimRule(text)).toBe(trimmed);
  });
});
