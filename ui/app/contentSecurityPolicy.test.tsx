// @vitest-environment jsdom
import { createHash } from 'node:crypto';
import { render } from '@testing-library/react';
import { RemoveScrollBar } from 'react-remove-scroll-bar';
import { describe, expect, it } from 'vitest';
import { contentSecurityPolicy, DIALOG_SCROLL_LOCK_STYLE } from './contentSecurityPolicy';

const directives = (policy: string) =>
  new Map(policy.split('; ').map((part) => [part.split(' ')[0], part.split(' ').slice(1)]));

describe('contentSecurityPolicy', () => {
  it.each([
    [
      'the local service only',
      { serviceOrigin: '', errorReporterDsn: '' },
      ["'self'", 'http://127.0.0.1:3847'],
    ],
    [
      'a hosted service and the reporter, by origin',
      { serviceOrigin: 'https://api.example.com/v1/', errorReporterDsn: 'https://key@ingest.example.net/42' },
      ["'self'", 'http://127.0.0.1:3847', 'https://api.example.com', 'https://ingest.example.net'],
    ],
    [
      'an unusable setting adds nothing',
      { serviceOrigin: 'not an address', errorReporterDsn: ' ' },
      ["'self'", 'http://127.0.0.1:3847'],
    ],
  ])('connects to %s', (_name, settings, connect) => {
    const policy = directives(contentSecurityPolicy(settings));
    expect(policy.get('connect-src')).toEqual(connect);
    expect(policy.get('script-src')).toEqual(["'self'"]);
    expect(policy.get('style-src')).toEqual(["'self'", `'${DIALOG_SCROLL_LOCK_STYLE}'`]);
    expect(policy.get('img-src')).toEqual(["'self'", 'data:', 'https:']);
    expect(policy.get('object-src')).toEqual(["'none'"]);
  });

  it('admits exactly the style the dialogs lock scrolling with', () => {
    // The page never scrolls, so the lock's measured gap is 0, as here.
    Object.defineProperty(document.documentElement, 'clientWidth', {
      value: window.innerWidth,
      configurable: true,
    });
    render(<RemoveScrollBar />);
    const text = [...document.head.querySelectorAll('style')].map((style) => style.textContent).join('');
    expect(`sha256-${createHash('sha256').update(text).digest('base64')}`).toBe(DIALOG_SCROLL_LOCK_STYLE);
  });
});
