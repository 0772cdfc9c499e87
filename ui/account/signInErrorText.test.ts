import { describe, expect, it } from 'vitest';
import { signInErrorText } from './signInErrorText';

const SETUP = (address: string) =>
  `Sign-in isn’t fully set up for this build yet — that’s on our side, not yours. (Operator fix: allowlist ${address} under Redirects in the WorkOS dashboard.)`;

describe('signInErrorText', () => {
  const desktop = 'http://localhost:4747/callback';
  it.each([
    ['redirect_uri', new Error('invalid redirect_uri'), SETUP(desktop)],
    ['Redirect URI', new Error('The Redirect URI is not allowed'), SETUP(desktop)],
    ['redirect-uri', new Error('bad REDIRECT-URI'), SETUP(desktop)],
    ['redirecturi', new Error('redirecturi missing'), SETUP(desktop)],
    ['two blanks between', new Error('redirect  uri'), 'redirect  uri'],
    ['redirection only', new Error('redirection failed'), 'redirection failed'],
    ['a plain message', new Error('Login state mismatch — aborting.'), 'Login state mismatch — aborting.'],
    ['no message', new Error(''), 'Sign-in failed. Please try again.'],
    ['not an error', undefined, 'Sign-in failed. Please try again.'],
  ])('%s', (_name, error, expected) => {
    expect(signInErrorText(error, desktop)).toBe(expected);
  });

  it('names the address it is given (the browser-mode callback)', () => {
    expect(signInErrorText(new Error('redirect_uri'), 'http://127.0.0.1:1430/callback')).toBe(
      SETUP('http://127.0.0.1:1430/callback'),
    );
  });
});
