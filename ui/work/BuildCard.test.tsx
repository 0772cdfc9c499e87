// @vitest-environment jsdom
// The card against a scripted stream: what it draws for each turn of a build's stream, and how its
// reconnect, interrupt and thread read behave.
import '../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../../client/errors';
import type { InterruptResult } from '../../client/endpoints/work';
import { presentFailure } from '../../client/failure';
import type { AgentThread, WorkFrame } from '../../client/work/types';
import { BuildCard } from './BuildCard';
import { BuildCardGuard } from './BuildCardGuard';
import type { BuildCardServices } from './useBuildCard';

vi.mock('../../client/transport', () => ({ openExternal: vi.fn(() => Promise.resolve()) }));

type Item = { frame: WorkFrame } | { end: true } | { error: unknown };

/** One stream the card opened: the test says what arrives on it and when. */
class ScriptedStream {
  private readonly items: Item[] = [];
  private wake: (() => void) | null = null;
  constructor(readonly signal: AbortSignal) {}

  private put(item: Item) {
    this.items.push(item);
    this.wake?.();
  }
  frame = (frame: WorkFrame) => this.put({ frame });
  end = () => this.put({ end: true });
  fail = (error: unknown) => this.put({ error });

  async *frames(): AsyncGenerator<WorkFrame, void> {
    for (;;) {
      while (this.items.length === 0) {
        this.signal.throwIfAborted();
        await new Promise<void>((resolve) => {
          this.wake = resolve;
          this.signal.addEventListener('abort', () => resolve(), { once: true });
        });
      }
      this.signal.throwIfAborted();
      const item = this.items.shift()!;
      if ('end' in item) return;
      if ('error' in item) throw item.error;
      yield item.frame;
    }
  }
}

function scripted(overrides: Partial<BuildCardServices> = {}) {
  const streams: ScriptedStream[] = [];
  const services: BuildCardServices = {
    stream: (_buildId, signal) => {
      const stream = new ScriptedStream(signal);
      streams.push(stream);
      return stream.frames();
    },
    interrupt: vi.fn(async (): Promise<InterruptResult> => ({ ok: true, note: 'stopping' })),
    readThread: vi.fn(async (): Promise<AgentThread | null> => null),
    now: () => Date.now(),
    ...overrides,
  };
  const latest = () => streams[streams.length - 1]!;
  return { services, streams, latest };
}

const status = (value: Record<string, unknown>): WorkFrame => ({ type: 'status', status: value });
const traceFrame = (title: string, extra: Record<string, unknown> = {}): WorkFrame => ({
  type: 'trace',
  event: { actor: 'worker', title, ...extra },
});

/** Lets the card's stream loop take everything queued so far. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

async function send(stream: ScriptedStream, ...frames: WorkFrame[]) {
  for (const frame of frames) stream.frame(frame);
  await settle();
}

afterEach(() => vi.useRealTimers());

describe('BuildCard', () => {
  it('shows a running build whose stream ended as disconnected, with when it was last confirmed', async () => {
    const { services, streams, latest } = scripted();
    render(<BuildCard buildId="build-1" services={services} />);
    expect(screen.getByRole('status')).toHaveTextContent('waiting for status');
    expect(screen.getByText('Waiting for confirmed work status…')).toBeInTheDocument();

    await send(
      latest(),
      status({ status: 'running', task: { identifier: 'TAV-7', title: 'Add dark mode' }, phase: 'coding' }),
    );
    expect(screen.getByText('running')).toBeInTheDocument();
    expect(screen.getByText('Work is running; no trace events yet.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Interrupt' })).toBeEnabled();

    await send(latest(), traceFrame('Plan the change'), traceFrame('Write the code'));
    latest().end();
    await settle();

    expect(screen.getByRole('status')).toHaveTextContent('disconnected · last reported running');
    expect(screen.getByText(/^last confirmed \d/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Interrupt' })).toBeNull();
    expect(screen.getByText('Write the code')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await settle();
    expect(streams).toHaveLength(2);
    expect(streams[0]!.signal.aborted).toBe(true);
    // The status stays; the trace is the new stream's own.
    expect(screen.getByText('Add dark mode')).toBeInTheDocument();
    expect(screen.queryByText('Write the code')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
  });

  it('becomes one failure block when the stream ends without a single frame, and Retry reconnects', async () => {
    const { services, streams, latest } = scripted();
    const { container } = render(<BuildCard buildId="build-2" services={services} />);
    latest().end();
    await settle();
    const block = screen.getByRole('alert');
    expect(block).toHaveTextContent('Live work information is unavailable.');
    expect(container.querySelector('.build-card-header')).toBeNull();
    fireEvent.click(within(block).getByRole('button', { name: 'Retry' }));
    await settle();
    expect(streams).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('waiting for status');
  });

  it('keeps the status and trace on screen when a later stream fails, with the failure under them', async () => {
    const { services, latest } = scripted();
    render(<BuildCard buildId="build-3" services={services} />);
    await send(latest(), status({ status: 'running' }), traceFrame('step'));
    latest().fail(new TypeError('network error'));
    await settle();
    expect(screen.getByText('step')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('The live work connection ended.');
    expect(screen.getAllByRole('button', { name: 'Reconnect' })).toHaveLength(2);
  });

  it('follows a running build across a service restart to its end, and shows the reason in words', async () => {
    vi.useFakeTimers();
    const { services, streams, latest } = scripted();
    render(<BuildCard buildId="build-r" services={services} />);
    await send(latest(), status({ status: 'running', task: { title: 'Add dark mode' } }));
    // The service goes down: the stream breaks, and the card asks again by itself.
    latest().fail(new TypeError('Failed to fetch'));
    await settle();
    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect(streams).toHaveLength(2);
    const reason = 'The service restarted while this build was running.';
    await send(latest(), status({ status: 'error', error: reason }), { type: 'end' });
    expect(screen.getByText('failed')).toBeInTheDocument();
    expect(screen.getByText(reason)).toBeVisible();
    expect(screen.queryByText('Live work information is unavailable.')).toBeNull();
  });

  it.each([
    ['while running', [status({ status: 'running' })]],
    ['before any status', []],
  ])('says a build the service no longer has has ended %s, and stops asking', async (_name, frames) => {
    vi.useFakeTimers();
    const { services, streams, latest } = scripted();
    render(<BuildCard buildId="build-gone" services={services} />);
    await send(latest(), ...frames);
    latest().fail(new ApiClientError('Build not found', { status: 404, code: 'HTTP_404' }));
    await settle();
    const block = screen.getByRole('alert');
    expect(block).toHaveTextContent('This build has ended and its details are no longer available.');
    expect(within(block).queryByRole('button')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
    await act(async () => vi.advanceTimersByTime(120000));
    expect(streams).toHaveLength(1);
  });

  it.each([
    ['closes by itself', [], false],
    ['stays open when the user had closed and opened it', ['close', 'open'], true],
  ])('a build with no changes %s', async (_name, toggles, open) => {
    const { services, latest } = scripted();
    const { container } = render(<BuildCard buildId="check-1" services={services} />);
    await send(latest(), status({ status: 'running' }), traceFrame('look'));
    for (const _toggle of toggles) fireEvent.click(container.querySelector('.build-card-header')!);
    await send(latest(), status({ status: 'noop', durationMs: 65000 }), { type: 'end' });
    expect(screen.getByText('no changes')).toBeInTheDocument();
    expect(screen.getByText('1m 5s')).toBeInTheDocument();
    expect(container.querySelector('.build-card-header')).toHaveAttribute('aria-expanded', String(open));
    expect(screen.queryByText('look') !== null).toBe(open);
  });

  it('sends one interrupt for two quick presses and says when it was sent', async () => {
    let answer!: (result: InterruptResult) => void;
    const interrupt = vi.fn(() => new Promise<InterruptResult>((resolve) => (answer = resolve)));
    const { services, latest } = scripted({ interrupt });
    render(<BuildCard buildId="build-4" services={services} />);
    await send(latest(), status({ status: 'running' }));
    const button = screen.getByRole('button', { name: 'Interrupt' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(interrupt).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Interrupting…' })).toBeDisabled();
    await act(async () => answer({ ok: true, note: 'stopping' }));
    expect(screen.getByRole('button', { name: 'Interrupt sent' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Interrupt sent' }));
    expect(interrupt).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['answered without ok', { ok: false }, 'The work request failed.', null],
    [
      'refused with 409',
      {
        ok: false,
        error: presentFailure(
          new ApiClientError('Build has finished', { status: 409, code: 'build_finished' }),
          {
            scope: 'work',
            operation: 'interrupt-work',
          },
        ),
      },
      'Tavrin could not interrupt this work.',
      'Refresh status',
    ],
  ] as [string, InterruptResult, string, string | null][])(
    'shows an interrupt %s, and its action reconnects',
    async (_name, result, text, action) => {
      const { services, streams, latest } = scripted({ interrupt: vi.fn(async () => result) });
      render(<BuildCard buildId="build-5" services={services} />);
      await send(latest(), status({ status: 'running' }));
      fireEvent.click(screen.getByRole('button', { name: 'Interrupt' }));
      await settle();
      const block = screen.getByRole('alert');
      expect(block).toHaveTextContent(text);
      if (action === null) {
        expect(within(block).queryByRole('button')).toBeNull();
        return;
      }
      fireEvent.click(within(block).getByRole('button', { name: action }));
      await settle();
      expect(streams).toHaveLength(2);
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it('marks a live build as last confirmed after five silent minutes, by its own clock', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date('2026-05-01T09:00:00Z'));
    const { services, latest } = scripted();
    render(<BuildCard buildId="build-6" services={services} />);
    await send(latest(), status({ status: 'running' }));
    await act(async () => vi.advanceTimersByTime(300000));
    expect(screen.queryByText(/last confirmed/)).toBeNull();
    expect(screen.getByText('5m 0s')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByText(/last confirmed/)).toBeInTheDocument();
    // A frame is a fresh confirmation.
    await send(latest(), traceFrame('still here'));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByText(/last confirmed/)).toBeNull();
  });

  it('reads the agent thread once, whatever the toggles, and shows a seed-only thread', async () => {
    const readThread = vi.fn(async (): Promise<AgentThread> => ({
      events: [{ seq: 1, actor: 'tavrin', type: 'seed', content: 'x' }],
      seededIntent: 'Add dark mode',
    }));
    const { services, latest } = scripted({ readThread });
    render(<BuildCard buildId="build-7" services={services} />);
    await send(latest(), status({ status: 'shipped' }), { type: 'end' });
    const toggle = screen.getByRole('button', { name: 'View agent thread' });
    fireEvent.click(toggle);
    expect(screen.getByText('Loading agent thread…')).toBeInTheDocument();
    await settle();
    expect(screen.getByText('seed')).toBeInTheDocument();
    expect(screen.getByText('Add dark mode')).toBeInTheDocument();
    expect(screen.queryByText('No events yet.')).toBeNull();
    fireEvent.click(toggle);
    expect(screen.queryByText('Add dark mode')).toBeNull();
    fireEvent.click(toggle);
    await settle();
    expect(screen.getByText('Add dark mode')).toBeInTheDocument();
    expect(readThread).toHaveBeenCalledTimes(1);
  });

  it('draws the finished build: pull request links opened outside, the steerer, and the cost line', async () => {
    const { openExternal } = await import('../../client/transport');
    const readThread = vi.fn(async (): Promise<AgentThread> => ({
      events: [
        {
          seq: 2,
          actor: 'worker',
          type: 'message',
          content: { content: [{ text: 'Edited' }, { text: 'theme.ts' }] },
        },
      ],
      usageSummary: { calls: 1, costUsd: 0.004 },
    }));
    const { services, latest } = scripted({ readThread });
    render(<BuildCard buildId="build-8" services={services} />);
    await send(
      latest(),
      status({
        status: 'shipped',
        usage: { input: 12345, output: 1234, costUsd: 0.5 },
        prUrls: ['https://github.com/acme/tools/pull/42', 'javascript:alert(1)'],
        steerer: { approve: false, summary: 'Tests are thin' },
      }),
    );
    const link = screen.getByRole('link', { name: 'acme/tools#42' });
    fireEvent.click(link);
    expect(openExternal).toHaveBeenCalledWith('https://github.com/acme/tools/pull/42');
    // Only web addresses become links.
    expect(screen.getAllByRole('link')).toHaveLength(1);
    expect(screen.getByText('Steerer: flagged — Tests are thin')).toBeInTheDocument();
    expect(screen.getByText('12k in · 1.2k out')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'View agent thread' }));
    await settle();
    expect(
      screen.getByText('Worker 14k tok · $0.50 · Memory 1 call · $0.0040 · Reported cost $0.50'),
    ).toBeInTheDocument();
    expect(screen.getByText('worker/message')).toBeInTheDocument();
    expect(screen.getByText('Edited theme.ts')).toBeInTheDocument();
  });

  it('shows the work’s own error in the footer of a failed build', async () => {
    const { services, latest } = scripted();
    render(<BuildCard buildId="build-9" services={services} />);
    await send(latest(), status({ status: 'error', error: 'Interrupted before it finished.' }));
    expect(screen.getByText('failed')).toBeInTheDocument();
    const block = screen.getByRole('alert');
    expect(block).toHaveTextContent('The work request failed.');
    expect(within(block).queryByRole('button')).toBeNull();
  });

  it('opens and closes a trace row’s body', async () => {
    const { services, latest } = scripted();
    render(<BuildCard buildId="build-10" services={services} />);
    await send(
      latest(),
      status({ status: 'running' }),
      traceFrame('with body', { body: 'details here' }),
      traceFrame('plain'),
    );
    expect(screen.queryByRole('button', { name: /plain/ })).toBeNull();
    const row = screen.getByRole('button', { name: /with body/ });
    expect(screen.queryByText('details here')).toBeNull();
    fireEvent.click(row);
    expect(screen.getByText('details here')).toBeInTheDocument();
    expect(row).toHaveAttribute('aria-expanded', 'true');
  });
});

describe('BuildCardGuard', () => {
  it('shows the failure in the card’s place when the card cannot be drawn', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { services } = scripted({
      now: () => {
        throw new Error('clock broke');
      },
    });
    render(<BuildCardGuard buildId="build-11" services={services} />);
    const block = screen.getByRole('alert');
    expect(block).toHaveTextContent('The work request failed.');
    expect(within(block).queryByRole('button')).toBeNull();
    vi.restoreAllMocks();
  });
});
