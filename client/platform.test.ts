import { describe, expect, it } from 'vitest';
import { detectPlatform, outsideAddress, thisMachine, thisMachines } from './platform';

describe('detectPlatform', () => {
  it.each([
    [{ userAgentData: { platform: 'macOS' } }, 'macos'],
    [{ platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' }, 'macos'],
    [{ platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, 'windows'],
    [{ userAgentData: { platform: 'Windows' } }, 'windows'],
    [
      { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' },
      'linux',
    ],
    [{}, 'linux'],
    [undefined, 'linux'],
  ] as const)('%j is %s', (nav, platform) => {
    expect(detectPlatform(nav)).toBe(platform);
  });

  it('names the machine in the words of its platform', () => {
    expect(['macos', 'windows', 'linux'].map((p) => thisMachine(p as 'macos'))).toEqual([
      'this Mac',
      'this PC',
      'this computer',
    ]);
    expect(thisMachines('linux')).toBe('this computer’s');
  });
});

describe('outsideAddress', () => {
  it.each([
    ['', null],
    ['   ', null],
    [undefined, null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['downloads/app.dmg', null],
    [' https://example.test/app.dmg ', 'https://example.test/app.dmg'],
    ['http://127.0.0.1:3847/export', 'http://127.0.0.1:3847/export'],
  ])('%j gives %j', (value, expected) => {
    expect(outsideAddress(value)).toBe(expected);
  });
});
