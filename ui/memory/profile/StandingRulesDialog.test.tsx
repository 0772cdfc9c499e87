// @vitest-environment jsdom
import '../../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StandingRulesDialog } from './StandingRulesDialog';

const service = vi.hoisted(() => ({
  fetchProfile: vi.fn(),
  fetchRules: vi.fn(),
  acceptRule: vi.fn(),
  dismissRule: vi.fn(),
  addCorrection: vi.fn(),
  removeCorrection: vi.fn(),
}));

vi.mock('../../../client/endpoints/memory', async (original) => ({
  ...(await original<typeof import('../../../client/endpoints/memory')>()),
  ...service,
}));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const readyProfile = {
  ready: true,
  stats: { conversations: 3, digested: 3, entities: 1, sources: [{ source: 'claude', count: 3 }] },
  entities: [{ name: 'Docker', description: 'containers' }],
};
const rule = {
  id: 'always/run-tests',
  rule: 'Always run the tests',
  occurrences: 3,
  reason: 'asked for it three times',
  quote: 'run the tests first',
};
const rulesAnswer = { rules: [rule], emerging: [], enforced: [], mining: false };

function renderDialog(open = true) {
  const onClose = vi.fn();
  const view = render(<StandingRulesDialog open={open} onClose={onClose} />);
  const rerender = (next: boolean) => view.rerender(<StandingRulesDialog open={next} onClose={onClose} />);
  return { onClose, rerender };
}

const flush = () => act(async () => undefined);

beforeEach(() => {
  vi.clearAllMocks();
  service.fetchProfile.mockResolvedValue(readyProfile);
  service.fetchRules.mockResolvedValue(rulesAnswer);
});

afterEach(() => vi.useRealTimers());

describe('StandingRulesDialog', () => {
  it('shows the spinner while the first read runs, then the failure when nothing is held', async () => {
    const profile = deferred<unknown>();
    service.fetchProfile.mockReturnValue(profile.promise);
    renderDialog();
    expect(screen.getByText('Reading your history…')).toBeInTheDocument();
    await act(async () => profile.reject(new Error('Failed to fetch profile: 503')));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to fetch profile: 503');
  });

  it('falls back to its own text for a failure without a message', async () => {
    service.fetchRules.mockRejectedValue(new Error(''));
    renderDialog();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not load your memory.');
  });

  it('enforcing moves the rule before the service answers; the card cannot be pressed twice', async () => {
    const accepted = deferred<void>();
    service.acceptRule.mockReturnValue(accepted.promise);
    renderDialog();
    const enforce = await screen.findByRole('button', { name: 'Enforce this' });
    expect(screen.getByText('3× sessions')).toHaveAttribute('title', 'Seen across 3 of your sessions');
    expect(screen.getByText('Because you asked for it three times')).toBeInTheDocument();
    expect(screen.getByText('“run the tests first”')).toBeInTheDocument();
    fireEvent.click(enforce);
    expect(screen.queryByRole('button', { name: 'Enforce this' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Enforced on every run · 1' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Remove: Always run the tests' })).toBeInTheDocument();
    expect(service.acceptRule).toHaveBeenCalledExactlyOnceWith('always/run-tests');
    await act(async () => accepted.resolve());
    // A decision the service took needs no second read.
    expect(service.fetchRules).toHaveBeenCalledTimes(1);
  });

  it('a refused dismissal reads the service again and shows what it holds', async () => {
    service.dismissRule.mockRejectedValue(new Error('Failed to dismiss rule: 404'));
    renderDialog();
    fireEvent.click(await screen.findByRole('button', { name: 'Dismiss' }));
    expect(service.dismissRule).toHaveBeenCalledWith('always/run-tests');
    await flush();
    expect(service.fetchRules).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button', { name: 'Enforce this' })).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('adds by Enter and by the button, lists a repeat twice, and removes both with one press', async () => {
    service.addCorrection.mockResolvedValue(undefined);
    service.removeCorrection.mockResolvedValue(undefined);
    renderDialog();
    const field = await screen.findByRole('textbox', { name: 'Add a rule' });
    expect(screen.getByRole('button', { name: 'Add rule' })).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.submit(field);
    expect(service.addCorrection).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: '  Use tabs  ' } });
    fireEvent.submit(field);
    expect(field).toHaveValue('');
    fireEvent.change(field, { target: { value: 'Use tabs' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add rule' }));
    expect(service.addCorrection.mock.calls).toEqual([['Use tabs'], ['Use tabs']]);
    const removes = screen.getAllByRole('button', { name: 'Remove: Use tabs' });
    expect(removes).toHaveLength(2);
    expect(screen.getAllByText('added by you')).toHaveLength(2);

    fireEvent.click(removes[0]!);
    expect(screen.queryByRole('button', { name: 'Remove: Use tabs' })).toBeNull();
    expect(
      screen.getByText('Nothing enforced yet — accept a rule above, or add one below.'),
    ).toBeInTheDocument();
    expect(service.removeCorrection).toHaveBeenCalledExactlyOnceWith('Use tabs');
  });

  it('limits a rule to 500 characters, counting an emoji as one, and refuses an invisible one', async () => {
    service.addCorrection.mockResolvedValue(undefined);
    renderDialog();
    const field = await screen.findByRole('textbox', { name: 'Add a rule' });
    const rocket = '\u{1F680}';
    fireEvent.change(field, { target: { value: rocket.repeat(501) } });
    expect(field).toHaveValue(rocket.repeat(500));
    fireEvent.change(field, { target: { value: '\u00a0\u200b \u200b' } });
    expect(screen.getByRole('button', { name: 'Add rule' })).toBeDisabled();
    fireEvent.submit(field);
    expect(service.addCorrection).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: `\u200b${'ж'.repeat(500)}` } });
    fireEvent.submit(field);
    expect(service.addCorrection).toHaveBeenCalledExactlyOnceWith('ж'.repeat(499));
  });

  it('a refused addition is taken back by a fresh read', async () => {
    service.addCorrection.mockRejectedValue(new Error('rule is too long'));
    renderDialog();
    const field = await screen.findByRole('textbox', { name: 'Add a rule' });
    fireEvent.change(field, { target: { value: 'Use tabs' } });
    fireEvent.submit(field);
    expect(screen.getByRole('button', { name: 'Remove: Use tabs' })).toBeInTheDocument();
    await flush();
    expect(screen.queryByRole('button', { name: 'Remove: Use tabs' })).toBeNull();
  });

  it('lists emerging rules as a sample only when nothing is confirmed', async () => {
    const early = { id: 'e/1', rule: 'Never use var', occurrences: 1 };
    service.fetchRules.mockResolvedValue({ ...rulesAnswer, emerging: [early] });
    renderDialog();
    await screen.findByText('Always run the tests');
    expect(screen.queryByText('Never use var')).toBeNull();

    service.fetchRules.mockResolvedValue({ ...rulesAnswer, rules: [], emerging: [early] });
    renderDialog();
    expect(await screen.findByText('1× session')).toBeInTheDocument();
    expect(screen.getByText(/^Early signals — seen only once or twice so far\./)).toBeInTheDocument();
  });

  it('reads every 4 seconds while mining, stops once ready, and stops when closed', async () => {
    vi.useFakeTimers();
    const mining = { ...readyProfile, ready: false, stats: { ...readyProfile.stats, digested: 1 } };
    service.fetchProfile.mockResolvedValue(mining);
    service.fetchRules.mockResolvedValue({ ...rulesAnswer, mining: true });
    const { rerender } = renderDialog();
    await flush();
    expect(screen.getByRole('meter', { name: 'Reading your history' })).toHaveAttribute('value', '33');
    expect(within(screen.getByRole('dialog')).getByText('3')).toBeInTheDocument();

    await act(async () => vi.advanceTimersByTime(3999));
    expect(service.fetchRules).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(service.fetchRules).toHaveBeenCalledTimes(2);

    service.fetchProfile.mockResolvedValue(readyProfile);
    service.fetchRules.mockResolvedValue(rulesAnswer);
    await act(async () => vi.advanceTimersByTime(4000));
    expect(screen.getByRole('button', { name: 'Enforce this' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(20000));
    expect(service.fetchRules).toHaveBeenCalledTimes(3);

    // Mining again on reopening, then closed: the pending read never runs.
    service.fetchRules.mockResolvedValue({ ...rulesAnswer, mining: true });
    rerender(false);
    rerender(true);
    await flush();
    expect(service.fetchRules).toHaveBeenCalledTimes(4);
    rerender(false);
    await act(async () => vi.advanceTimersByTime(20000));
    expect(service.fetchRules).toHaveBeenCalledTimes(4);
  });

  it('with no session taken in: the empty view, even while mining, and no polling', async () => {
    vi.useFakeTimers();
    service.fetchProfile.mockResolvedValue({ ready: false, stats: { conversations: 0 } });
    service.fetchRules.mockResolvedValue({ ...rulesAnswer, mining: true });
    const onImport = vi.fn();
    render(<StandingRulesDialog open onClose={vi.fn()} onImport={onImport} />);
    await flush();
    expect(screen.getByText('Nothing to supervise — yet.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Import your history' }));
    expect(onImport).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(20000));
    expect(service.fetchRules).toHaveBeenCalledTimes(1);
  });

  it('keeps the earlier data on reopening when the new read fails, and closes only by its own buttons', async () => {
    const { onClose, rerender } = renderDialog();
    await screen.findByText('Always run the tests');
    rerender(false);
    service.fetchProfile.mockRejectedValue(new Error('offline'));
    rerender(true);
    expect(screen.getByText('Always run the tests')).toBeInTheDocument();
    await flush();
    expect(screen.getByText('Always run the tests')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Docker').closest('li')).toHaveAttribute('title', 'containers');

    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: "Let's build" }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
