// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OnboardingFlow } from './OnboardingFlow';

const service = vi.hoisted(() => ({
  addCorrection: vi.fn(),
  fetchProfile: vi.fn(),
  hosted: false,
}));

vi.mock('../../client/endpoints/memory', async (original) => ({
  ...(await original<typeof import('../../client/endpoints/memory')>()),
  addCorrection: service.addCorrection,
  fetchProfile: service.fetchProfile,
}));
vi.mock('../../client/transport', () => ({ isHosted: () => service.hosted }));
vi.mock('../../client/endpoints/connectors', () => ({
  connectConnector: vi.fn(),
  fetchConnections: vi.fn(),
  startConnectorOAuth: vi.fn(),
}));
// The source cards are the import's own; here they only report in the order they were given.
vi.mock('../import/ExportImportCard', () => ({
  ExportImportCard: (props: { source: string; recommended: boolean; onImported(): void }) => (
    <button type="button" data-card="" onClick={props.onImported}>
      {`export ${props.source}${props.recommended ? ' (recommended)' : ''}`}
    </button>
  ),
}));
vi.mock('../import/LocalSessionsCard', () => ({
  LocalSessionsCard: (props: { recommended: boolean; onContinue(): void }) => (
    <button type="button" data-card="" onClick={props.onContinue}>
      {`local${props.recommended ? ' (recommended)' : ''}`}
    </button>
  ),
}));

const flush = () => act(async () => undefined);
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const cards = () => [...document.querySelectorAll('[data-card]')].map((card) => card.textContent);

function renderFlow() {
  const finish = vi.fn();
  render(<OnboardingFlow finishOnboarding={finish} />);
  return finish;
}

const profile = (conversations: number, digested: number, ready = false, sources: unknown[] = []) => ({
  ready,
  stats: { conversations, digested, entities: 2, sources },
  entities: [],
});

beforeEach(() => {
  vi.clearAllMocks();
  service.hosted = false;
  service.addCorrection.mockResolvedValue(undefined);
  service.fetchProfile.mockResolvedValue(profile(0, 0));
});

afterEach(() => vi.useRealTimers());

describe('OnboardingFlow', () => {
  it('teaches a rule with Ctrl+Enter, and going back later shows an empty form', async () => {
    renderFlow();
    expect(screen.getByLabelText('Example standing rule')).toHaveTextContent(
      'Never create barrel files (index.ts re-exports).',
    );
    click(/Let's find yours/);
    const field = screen.getByRole('textbox', { name: 'A rule to enforce' });
    expect(screen.getByRole('button', { name: 'Enforce it' })).toBeDisabled();
    fireEvent.change(field, { target: { value: '  Always run the tests  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(service.addCorrection).not.toHaveBeenCalled();

    service.addCorrection.mockRejectedValueOnce(new Error(''));
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(screen.getByRole('button', { name: 'Enforcing…' })).toBeDisabled();
    expect(field).toBeDisabled();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't save that rule. Please try again.");
    expect(field).toHaveValue('  Always run the tests  ');

    fireEvent.keyDown(field, { key: 'Enter', metaKey: true });
    await flush();
    expect(service.addCorrection).toHaveBeenLastCalledWith('Always run the tests');
    expect(screen.getByText('That’s the whole idea.')).toBeInTheDocument();
    expect(screen.getByText('Always run the tests')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();

    click(/Find the rest from my history/);
    expect(screen.getByText('How do you work with AI?')).toBeInTheDocument();
    click('Back');
    expect(screen.getByRole('textbox', { name: 'A rule to enforce' })).toHaveValue('');
  });

  it('holds the rule to 500 characters, an emoji counting as one, and refuses an invisible one', () => {
    renderFlow();
    click(/Let's find yours/);
    const field = screen.getByRole('textbox', { name: 'A rule to enforce' });
    fireEvent.change(field, { target: { value: '\u{1F680}'.repeat(501) } });
    expect(field).toHaveValue('\u{1F680}'.repeat(500));
    fireEvent.change(field, { target: { value: '\u00a0\u200b\u3000' } });
    expect(screen.getByRole('button', { name: 'Enforce it' })).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(service.addCorrection).not.toHaveBeenCalled();
  });

  it.each([
    [/Mostly ChatGPT/, ['export claude (recommended)', 'export chatgpt', 'local']],
    [/I code with AI agents/, ['local (recommended)', 'export claude', 'export chatgpt']],
    [/Both — I code and chat/, ['local (recommended)', 'export claude', 'export chatgpt']],
  ])('choosing %s orders the sources', (choice, order) => {
    renderFlow();
    click(/Let's find yours/);
    click('Skip');
    click(choice);
    expect(cards()).toEqual(order);
  });

  it('walks from a card to the progress screen and ends with reveal', async () => {
    vi.useFakeTimers();
    service.fetchProfile.mockResolvedValue(profile(200, 1, false, [{ source: 'claude', count: 200 }]));
    const finish = renderFlow();
    click(/Let's find yours/);
    click('Skip');
    click(/Mostly ChatGPT/);
    click('export chatgpt');
    expect(screen.getByText('Connect your work tools')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Connect Attio' })).toBeInTheDocument();
    expect(screen.getByLabelText('Linear API key')).toBeInTheDocument();
    click(/See my standing rules/);
    await flush();

    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '8');
    expect(screen.getByText('Claude · 200')).toBeInTheDocument();
    expect(
      screen.getByText('Still distilling — new patterns will keep appearing as it finishes.'),
    ).toBeInTheDocument();
    click('Show me what you have so far →');
    expect(finish).toHaveBeenCalledExactlyOnceWith(true);
  });

  it('says when nothing arrived, and brings the reveal back once a session does', async () => {
    vi.useFakeTimers();
    const finish = renderFlow();
    click(/Let's find yours/);
    click('Skip');
    click(/I code with AI agents/);
    click('local (recommended)');
    click(/See my standing rules/);
    await flush();
    expect(screen.getByText('Connecting to your sources…')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reading…' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(8000));
    expect(
      screen.getByText('Still reading — a large history can take a couple of minutes.'),
    ).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(11000));
    expect(
      screen.getByText('Your upload hasn’t landed yet — you can re-import any time from Settings.'),
    ).toBeInTheDocument();
    expect(service.fetchProfile.mock.calls.length).toBeGreaterThanOrEqual(7);

    service.fetchProfile.mockResolvedValue(profile(3, 3, true));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(screen.getByText('Your memory is ready')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
    click('See what we found →');
    expect(finish).toHaveBeenCalledWith(true);
  });

  it('continues without reveal when nothing arrived in the desktop app', async () => {
    vi.useFakeTimers();
    service.hosted = true;
    const finish = renderFlow();
    click(/Let's find yours/);
    click('Skip');
    click(/I code with AI agents/);
    click('local (recommended)');
    click(/See my standing rules/);
    await act(async () => vi.advanceTimersByTime(19000));
    expect(
      screen.getByText(
        /^Nothing syncing yet on this (Mac|PC|computer) — you can add sources any time from Settings\.$/,
      ),
    ).toBeInTheDocument();
    click('Continue to Tavrin →');
    expect(finish).toHaveBeenCalledExactlyOnceWith(false);
  });

  it('hands the focus to each new step and to the saved rule, not back to the top of the page', async () => {
    renderFlow();
    const focused = () => document.activeElement?.textContent;
    // The first screen leaves the focus where the window put it.
    expect(document.activeElement).toBe(document.body);
    screen.getByRole('button', { name: /Let's find yours/ }).focus();
    click(/Let's find yours/);
    expect(focused()).toBe('Teach one rule right now.');
    const field = screen.getByRole('textbox', { name: 'A rule to enforce' });
    field.focus();
    fireEvent.change(field, { target: { value: 'Always run the tests' } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(focused()).toBe('That’s the whole idea.');
    click(/Find the rest from my history/);
    expect(focused()).toBe('How do you work with AI?');
    click('Back');
    expect(focused()).toBe('Teach one rule right now.');
  });

  it('"Skip for now" ends without reveal from any step', () => {
    const finish = renderFlow();
    const brand = () => within(document.querySelector('.onboarding-brand') as HTMLElement);
    fireEvent.click(brand().getByRole('button', { name: 'Skip for now' }));
    click(/Let's find yours/);
    fireEvent.click(brand().getByRole('button', { name: 'Skip for now' }));
    expect(finish.mock.calls).toEqual([[false], [false]]);
  });
});
