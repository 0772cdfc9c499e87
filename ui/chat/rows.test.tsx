// @vitest-environment jsdom
import '../../tests/support/dom';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FailurePresentation } from '../../client/failure';
import { DeliveryBadge } from './DeliveryBadge';
import { HistoryFailurePanel } from './HistoryFailurePanel';
import { MessageList } from './MessageList';
import { PhaseRow, tokenUsageLine } from './PhaseRow';
import { RecoverableErrorBlock } from './RecoverableErrorBlock';
import type { ActivityPhase, ChatMessage, DeliveryState } from '../../client/conversation/types';

vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));

const failure = (patch: Partial<FailurePresentation> = {}): FailurePresentation => ({
  kind: 'retryable',
  whatHappened: 'Tavrin could not complete this reply right now.',
  retryable: true,
  actionLabel: 'Try again',
  diagnostics: { rawMessage: 'x' },
  ...patch,
});

describe('DeliveryBadge', () => {
  it.each([
    ['sending', 'Sending'],
    ['server-accepted', 'Queued'],
    ['waiting', 'Queued'],
    ['streaming', 'Working'],
    ['reconnecting', 'Reconnecting'],
    ['unavailable', 'Reconnecting'],
    ['needs-attention', 'Needs attention'],
    ['retryable', 'Needs attention'],
    ['failed', 'Needs attention'],
    ['completed', null],
    ['something-new', null],
    ['toString', null],
  ])('%s', (state, label) => {
    const { container } = render(<DeliveryBadge state={state} />);
    if (label === null) {
      expect(container).toBeEmptyDOMElement();
    } else {
      const badge = screen.getByRole('status');
      expect(badge).toHaveTextContent(label);
      expect(badge).toHaveAttribute('aria-live', 'polite');
      expect(badge).toHaveAttribute('data-state', state);
    }
  });
});

describe('RecoverableErrorBlock', () => {
  it.each([
    ['busy', 'warning'],
    ['retryable', 'warning'],
    ['disconnected', 'warning'],
    ['unavailable', 'warning'],
    ['failed', 'error'],
    ['unauthorized', 'error'],
    ['safety-conflict', 'error'],
  ] as const)('tints %s as %s', (kind, tint) => {
    render(<RecoverableErrorBlock error={failure({ kind })} />);
    const block = screen.getByRole('alert');
    expect(block).toHaveAttribute('aria-live', 'assertive');
    expect(block.className).toContain(`error-block-${tint}`);
  });

  it.each([
    ['label and action', { actionLabel: 'Retry' }, true, true],
    ['action without a label', { actionLabel: undefined }, true, false],
    ['label without an action', { actionLabel: 'Retry' }, false, false],
  ])('action button with %s', (_name, patch, withAction, shown) => {
    const onAction = vi.fn();
    render(<RecoverableErrorBlock error={failure(patch)} onAction={withAction ? onAction : undefined} />);
    const button = screen.queryByRole('button', { name: 'Retry' });
    expect(button !== null).toBe(shown);
    if (button) {
      fireEvent.click(button);
      expect(onAction).toHaveBeenCalledTimes(1);
    }
  });

  it.each([
    ['nothing', {}, null],
    ['status 0 alone', { status: 0 }, null],
    ['a request id', { requestId: 'req-1' }, ['Request ID', 'req-1']],
    ['a code', { rawCode: 'HTTP_503' }, ['Code', 'HTTP_503']],
    ['a status', { status: 503 }, ['HTTP status', '503']],
  ])('details with %s', (_name, diagnostics, entries) => {
    const { container } = render(
      <RecoverableErrorBlock error={failure({ diagnostics: { rawMessage: 'm', ...diagnostics } })} />,
    );
    const details = container.querySelector('details');
    if (entries === null) {
      expect(details).toBeNull();
    } else {
      expect(details).not.toHaveAttribute('open');
      expect(details?.querySelector('summary')).toHaveTextContent('Details');
      const cells = Array.from(details?.querySelectorAll('dt, dd') ?? []).map((cell) => cell.textContent);
      expect(cells).toEqual(entries);
    }
  });
});

describe('HistoryFailurePanel', () => {
  it('offers Retry and New chat and shows Details only for a request id', () => {
    const onRetry = vi.fn();
    const onStartFresh = vi.fn();
    const { container, rerender } = render(
      <HistoryFailurePanel
        error={failure({ diagnostics: { rawMessage: 'm', rawCode: 'HTTP_500' } })}
        onRetry={onRetry}
        onStartFresh={onStartFresh}
      />,
    );
    expect(screen.getByRole('region', { name: 'Couldn’t load this conversation' })).toBeInTheDocument();
    expect(container.querySelector('details')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(onStartFresh).toHaveBeenCalledTimes(1);
    rerender(
      <HistoryFailurePanel
        error={failure({ diagnostics: { rawMessage: 'm', requestId: 'req-9' } })}
        onRetry={onRetry}
        onStartFresh={onStartFresh}
      />,
    );
    expect(container.querySelector('details')).toHaveTextContent('Request ID: req-9');
  });
});

describe('PhaseRow', () => {
  const toolPhase = (patch: Partial<ActivityPhase> = {}): ActivityPhase => ({
    kind: 'tool',
    callId: 'call-1',
    startedAt: 0,
    label: 'memory_search({"q":"x"})',
    active: false,
    data: {
      tool: {
        name: 'memory_search',
        input: { q: 'x' },
        resultPreview: 'found 2',
        resultBytes: 2048,
        durationMs: 1250,
      },
    },
    ...patch,
  });

  it('is a plain row while active without details', () => {
    render(<PhaseRow phase={toolPhase({ label: 'thinking', active: true, data: {} })} />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('thinking')).toBeInTheDocument();
  });

  it('opens tool details: name, seconds, bytes, input as JSON and the preview', () => {
    const { container } = render(<PhaseRow phase={toolPhase()} />);
    const toggle = screen.getByRole('button');
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(container.querySelector('.phase-details')).toBeNull();
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    const details = container.querySelector('.phase-details');
    expect(details?.querySelector('strong')).toHaveTextContent('memory_search');
    expect(details).toHaveTextContent('memory_search — 1.25s — 2,048 bytes returned');
    expect(details?.querySelectorAll('pre')[0]?.textContent).toBe('{\n  "q": "x"\n}');
    expect(details).toHaveTextContent('Result preview:');
    expect(details?.querySelectorAll('pre')[1]?.textContent).toBe('found 2');
    fireEvent.click(toggle);
    expect(container.querySelector('.phase-details')).toBeNull();
  });

  it('is clickable without a chevron when finished without details', () => {
    const { container } = render(
      <PhaseRow phase={toolPhase({ kind: 'generating', callId: 'generating', label: 'Done', data: {} })} />,
    );
    expect(screen.getByRole('button')).not.toHaveAttribute('aria-expanded');
    expect(container.querySelector('.phase-chevron')).toBeNull();
  });

  it.each([
    [
      'plain usage',
      { model: 'claude-sonnet-4-20250514', inputTokens: 1200, outputTokens: 80, costUsd: 0 },
      'claude-sonnet-4: 1,200 in / 80 out',
      null,
    ],
    [
      'cache reads',
      { model: 'm', inputTokens: 1, outputTokens: 2, cacheReadTokens: 300, costUsd: 0.0004 },
      'm: 1 in / 2 out · 300 cached',
      '$0.0004',
    ],
    [
      'cache writes',
      { model: 'm', inputTokens: 1, outputTokens: 2, cacheWriteTokens: 20, costUsd: 0.25 },
      'm: 1 in / 2 out · 0 cached (+20 written)',
      '$0.250',
    ],
    ['no cost', { model: 'm', inputTokens: 1, outputTokens: 2 }, 'm: 1 in / 2 out', null],
  ])('token usage line with %s', (_name, usage, text, cost) => {
    expect(tokenUsageLine(usage)).toEqual({ text, cost });
  });
});

describe('MessageList', () => {
  const user = (id: string, state?: DeliveryState): ChatMessage => ({
    id,
    role: 'user',
    content: '**not markdown**',
    ...(state ? { delivery: { state } } : {}),
  });
  const assistant = (
    id: string,
    patch: Partial<Extract<ChatMessage, { role: 'assistant' }>> = {},
  ): ChatMessage => ({
    id,
    role: 'assistant',
    blocks: [],
    isStreaming: true,
    replyToId: 'u1',
    ...patch,
  });

  it('shows the empty state without messages', () => {
    render(<MessageList messages={[]} isStreaming={false} openAtLatest={false} />);
    expect(screen.getByText('Start a conversation')).toBeInTheDocument();
  });

  it('shows user text plainly, the typing indicator until the first block, and entry animation only for new conversations', () => {
    const { container, rerender } = render(
      <MessageList messages={[user('u1', 'sending'), assistant('a1')]} isStreaming openAtLatest={false} />,
    );
    expect(screen.getByText('**not markdown**')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Sending');
    expect(container.querySelector('.typing-indicator')).not.toBeNull();
    expect(container.querySelectorAll('.message-enter')).toHaveLength(2);
    rerender(
      <MessageList
        messages={[
          user('u1', 'streaming'),
          assistant('a1', { blocks: [{ kind: 'text', id: 'text-1', content: 'Hi' }] }),
        ]}
        isStreaming
        openAtLatest
      />,
    );
    expect(container.querySelector('.typing-indicator')).toBeNull();
    expect(container.querySelectorAll('.message-enter')).toHaveLength(0);
  });

  it.each([
    ['retryable with a reply target', { retryable: true }, 'u1', true],
    ['not retryable', { retryable: false }, 'u1', false],
    ['without a reply target', { retryable: true }, undefined, false],
  ])('offers retry on a failed reply when %s', (_name, patch, replyToId, offered) => {
    const onRetry = vi.fn();
    render(
      <MessageList
        messages={[
          user('u1', 'retryable'),
          assistant('a1', { isStreaming: false, replyToId, error: failure(patch) }),
        ]}
        isStreaming={false}
        onRetry={onRetry}
        openAtLatest={false}
      />,
    );
    const button = screen.queryByRole('button', { name: 'Try again' });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(onRetry).toHaveBeenCalledWith('u1');
    }
  });

  it('shows the quota notice and the generated-tokens line', () => {
    render(
      <MessageList
        messages={[
          assistant('a1', {
            isStreaming: false,
            quotaNotice: { level: 'warning', message: 'You have used 90% of this month’s allowance.' },
            generatingPhase: {
              kind: 'generating',
              callId: 'generating',
              label: 'Generated 1,024 tokens',
              active: false,
              startedAt: 0,
              data: {},
            },
          }),
        ]}
        isStreaming={false}
        openAtLatest={false}
      />,
    );
    expect(screen.getByRole('status')).toHaveTextContent('You have used 90% of this month’s allowance.');
    expect(screen.getByRole('status').className).toContain('quota-warning');
    expect(screen.getByText('Generated 1,024 tokens')).toBeInTheDocument();
  });
});
