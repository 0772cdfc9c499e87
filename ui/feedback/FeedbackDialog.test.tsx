// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FeedbackUnavailableError } from '../../client/errors';
import { FEEDBACK_OFFLINE_ERROR, FeedbackDialog, type FeedbackKind } from './FeedbackDialog';

vi.mock('../../client/endpoints/feedback', () => ({ sendFeedback: vi.fn() }));

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(send: (message: string, kind: FeedbackKind) => Promise<unknown>) {
  const onClose = vi.fn();
  const view = render(<FeedbackDialog open onClose={onClose} send={send} />);
  const box = () => screen.getByRole('textbox', { name: 'Your feedback' });
  const primary = () => screen.getByRole('button', { name: /Send feedback|Sending…/ });
  return { ...view, onClose, box, primary };
}

afterEach(() => vi.useRealTimers());

describe('FeedbackDialog', () => {
  it('starts on a feature request and follows the chosen kind’s placeholder', () => {
    const { box } = setup(vi.fn());
    expect(screen.getByRole('dialog', { name: 'Send feedback' })).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Feature request' })).toBeChecked();
    expect(box()).toHaveAttribute('placeholder', 'What would you like Tavrin to do?');
    expect(box()).toHaveAttribute('maxLength', '5000');
    fireEvent.click(screen.getByRole('radio', { name: 'Bug' }));
    expect(box()).toHaveAttribute('placeholder', 'What went wrong? What did you expect to happen?');
    fireEvent.click(screen.getByRole('radio', { name: 'Other' }));
    expect(box()).toHaveAttribute('placeholder', 'What’s on your mind?');
  });

  it('cannot send only blanks, sends the trimmed text, and locks the form while sending', async () => {
    const pending = deferred();
    const send = vi.fn(() => pending.promise);
    const { box, primary } = setup(send);
    fireEvent.change(box(), { target: { value: '   \n ' } });
    expect(primary()).toBeDisabled();
    fireEvent.submit(box().closest('form')!);
    expect(send).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('radio', { name: 'Bug' }));
    fireEvent.change(box(), { target: { value: '  The sidebar flickers  ' } });
    fireEvent.click(primary());
    expect(send).toHaveBeenCalledWith('The sidebar flickers', 'bug');
    expect(primary()).toHaveTextContent('Sending…');
    expect(primary()).toBeDisabled();
    expect(box()).toBeDisabled();
    expect(screen.getByRole('radio', { name: 'Other' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    await act(async () => pending.resolve());
    expect(screen.getByText('Thanks — we got it.')).toBeInTheDocument();
    expect(screen.getByText('Your feedback went straight to the team.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it.each<[string, Error, string]>([
    [
      'the service is not set up for feedback',
      new FeedbackUnavailableError(),
      'Feedback isn’t wired up just yet.',
    ],
    ['another failure, with its message', new Error('Message is too long'), 'Message is too long'],
    ['a failure without a message', new Error(''), 'Could not send feedback. Please try again.'],
    ...['Failed to fetch', 'NetworkError when attempting to fetch resource.', 'Load failed'].map(
      (words): [string, Error, string] => [
        `the browser's "${words}"`,
        new TypeError(words),
        FEEDBACK_OFFLINE_ERROR,
      ],
    ),
  ])('shows %s', async (_name, failure, text) => {
    const { box, primary } = setup(vi.fn(() => Promise.reject(failure)));
    fireEvent.change(box(), { target: { value: 'hello' } });
    await act(async () => fireEvent.click(primary()));
    expect(screen.getByText(text)).toBeInTheDocument();
    if (!(failure instanceof FeedbackUnavailableError)) {
      // The form stays with its text for another try.
      expect(screen.getByRole('alert')).toHaveTextContent(text);
      expect(box()).toHaveValue('hello');
      expect(primary()).toBeEnabled();
    }
  });

  it('closes at once and resets 200 ms later, keeping the kind', async () => {
    vi.useFakeTimers();
    const { box, primary, onClose, rerender } = setup(vi.fn(() => Promise.reject(new Error('Nope'))));
    fireEvent.click(screen.getByRole('radio', { name: 'Other' }));
    fireEvent.change(box(), { target: { value: 'hello' } });
    await act(async () => fireEvent.click(primary()));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(199));
    expect(box()).toHaveValue('hello');
    act(() => vi.advanceTimersByTime(1));
    expect(box()).toHaveValue('');
    expect(screen.queryByRole('alert')).toBeNull();
    rerender(<FeedbackDialog open={false} onClose={onClose} send={vi.fn()} />);
    rerender(<FeedbackDialog open onClose={onClose} send={vi.fn()} />);
    expect(screen.getByRole('radio', { name: 'Other' })).toBeChecked();
    expect(screen.getByRole('textbox', { name: 'Your feedback' })).toHaveValue('');
  });

  it('keeps the outcome of a send that ends after the dialog was closed', async () => {
    vi.useFakeTimers();
    const pending = deferred();
    const { box, primary } = setup(() => pending.promise);
    fireEvent.change(box(), { target: { value: 'late' } });
    fireEvent.click(primary());
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    act(() => vi.advanceTimersByTime(200));
    await act(async () => pending.resolve());
    expect(screen.getByText('Thanks — we got it.')).toBeInTheDocument();
  });

  it('does not close on Escape', () => {
    const { onClose } = setup(vi.fn());
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});
