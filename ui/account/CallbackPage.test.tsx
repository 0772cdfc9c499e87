// @vitest-environment jsdom
import '../../tests/support/dom';
import { StrictMode } from 'react';
import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CallbackPage, resetCallbackForTests } from './CallbackPage';

vi.mock('../../client/session/sign-in', () => ({ completeSignIn: vi.fn() }));

beforeEach(() => resetCallbackForTests());

describe('CallbackPage', () => {
  it('completes sign-in once, even when set up twice, then replaces the address with the root', async () => {
    const complete = vi.fn(() => Promise.resolve({}));
    const replaceAddress = vi.fn();
    render(
      <StrictMode>
        <CallbackPage complete={complete} replaceAddress={replaceAddress} />
      </StrictMode>,
    );
    expect(screen.getByRole('status')).toHaveTextContent('Tavrin');
    expect(screen.getByText('Finishing sign-in…')).toBeInTheDocument();
    await vi.waitFor(() => expect(replaceAddress).toHaveBeenCalledWith(`${window.location.origin}/`));
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['its message', new Error('access_denied by user'), 'access_denied by user'],
    ['the fallback text', new Error(''), 'Sign-in could not be completed.'],
  ])('shows a failure with %s and a way back', async (_name, error, text) => {
    render(<CallbackPage complete={() => Promise.reject(error)} replaceAddress={vi.fn()} />);
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('link', { name: 'Back to sign in' })).toHaveAttribute('href', '/');
  });
});
