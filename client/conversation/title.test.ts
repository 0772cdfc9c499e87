import { describe, expect, it } from 'vitest';
import { deriveTitle, toolLabel } from './title';

describe('deriveTitle', () => {
  it.each([
    ['stop words around two content words', 'Can you help me fix the build?', 'Fix build'],
    ['one word', 'kubernetes', 'Kubernetes'],
    ['a 70-character word', 'x'.repeat(70), `X${'x'.repeat(58)}…`],
    ['blank', '   \n  ', 'New chat'],
    ['only markdown marks', '### >', 'New chat'],
    [
      'first line only, marks and spaces cleaned',
      '  - **Why   does  the   CI pipeline fail?**\nsecond line',
      'Why does CI pipeline fail',
    ],
    [
      'at most six words',
      'alpha beta gamma delta epsilon zeta eta theta',
      'Alpha beta gamma delta epsilon zeta',
    ],
    ['stop words with apostrophes and dots', "what's I'm I.M. renders migrate database", 'Migrate database'],
    ['curly apostrophe stop word', 'What’s wrong with caching', 'Wrong caching'],
    ['only one content word keeps the cleaned line', 'please help with docker', 'Please help with docker'],
    [
      'trailing punctuation kept for C++ and C#',
      'compare C++ and C# performance!',
      'Compare C++ C# performance',
    ],
    ['leading punctuation dropped', '"quoted" (parenthesised) words', 'Quoted parenthesised words'],
  ])('%s', (_name, text, title) => {
    expect(deriveTitle(text)).toBe(title);
  });

  it('cuts a long title to 59 characters without trailing blanks and adds an ellipsis', () => {
    const text = `${'a'.repeat(58)} ${'b'.repeat(20)}`;
    expect(deriveTitle(text)).toBe(`${'A'.repeat(1)}${'a'.repeat(57)}…`);
  });
});

describe('toolLabel', () => {
  it('shows short input whole and cuts 81-character JSON to 77 characters and "..."', () => {
    expect(toolLabel('memory_search', { q: 'x' })).toBe('memory_search({"q":"x"})');
    const input = { q: 'y'.repeat(81 - 8) };
    const json = JSON.stringify(input);
    expect(json).toHaveLength(81);
    expect(toolLabel('t', input)).toBe(`t(${json.slice(0, 77)}...)`);
    expect(toolLabel('t', null)).toBe('t(null)');
  });
});
