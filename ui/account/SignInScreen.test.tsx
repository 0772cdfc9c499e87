// @vitest-environment jsdom
import '../../tests/support/dom';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SignInScreen } from './SignInScreen';

const mode = vi.hoisted(() => ({ browser: false }));
vi.mock('../../client/transport', () => ({ isBrowserMode: () => mode.browser }));

function deferred() {
  let reject!: (error: unknown) => void;
  let resolve!: () => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('SignInScreen while the desktop sign-in waits for the browser', () => {
  it('offers Cancel, which ends the wait and leaves the screen ready without an error', async () => {
    mode.browser = false;
    const waits = [deferred(), deferred()];
    const signIn = vi.fn(() => waits[signIn.mock.calls.length - 1]!.promise);
    const cancelSignIn = vi.fn(() => Promise.resolve(null));
    const onSignedIn = vi.fn(() => Promise.resolve());
    render(<SignInScreen onSignedIn={onSignedIn} signIn={signIn} cancelSignIn={cancelSignIn} />);

    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByRole('button', { name: 'Opening…' })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(cancelSignIn).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();

    // The cancelled wait fails afterwards: that is no error to show, and it does not touch a new try.
    await userEvent.click(screen.getByRole('button', { name: 'Sign up' }));
    waits[0]!.reject(new Error('Login callback cancelled'));
    await Promise.resolve();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Opening…' })).toBeDisabled();
    waits[1]!.resolve();
    await vi.waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
  });

  it('shows no Cancel in browser mode, where the page leaves for the sign-in', async () => {
    mode.browser = true;
    render(<SignInScreen onSignedIn={vi.fn()} signIn={() => new Promise(() => undefined)} />);
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });
});
