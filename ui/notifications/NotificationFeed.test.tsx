// @vitest-environment jsdom
// The feed against scripted services: the reopening loop, the seen set across a reconnect, the
// claim and report paths, and the toasts.
import '../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Notification } from '../../client/endpoints/notifications';
import { REOPEN_DELAY_MS, runNotificationLoop, type FeedServices } from './feed';
import { NotificationFeed } from './NotificationFeed';
import { proactiveReportPrompt } from './proactiveReportPrompt';

/** Services whose stream openings and pauses the test drives by hand. */
function scriptedFeed(overrides: Partial<FeedServices> = {}) {
  const openings: {
    deliver: (n: Notification) => void;
    end: () => void;
    fail: () => void;
    signal: AbortSignal;
  }[] = [];
  const waits: { ms: number; go: () => void }[] = [];
  const services: FeedServices = {
    stream: (deliver, signal) =>
      new Promise<void>((resolve, reject) => {
        openings.push({ deliver, end: resolve, fail: () => reject(new Error('dropped')), signal });
        signal.addEventListener('abort', () => reject(new Error('aborted')), { once: true });
      }),
    markRead: vi.fn(async () => undefined),
    claim: vi.fn(async () => true),
    sendReport: vi.fn(async () => undefined),
    wait: (ms, signal) =>
      new Promise<void>((resolve, reject) => {
        waits.push({ ms, go: resolve });
        signal.addEventListener('abort', () => reject(new Error('aborted')), { once: true });
      }),
    ...overrides,
  };
  return { services, openings, waits, last: () => openings[openings.length - 1]! };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

const built = (id: string, kind: string, chatThreadId?: string): Notification => ({
  id,
  kind,
  title: `${id} title`,
  body: 'TAV-1 Add dark mode',
  ...(chatThreadId ? { chatThreadId } : {}),
});

describe('proactiveReportPrompt', () => {
  it.each([
    ['build_error', 'The build you started just failed (T). Explain what went wrong and suggest next steps.'],
    [
      'build_stalled',
      'The build you started was interrupted (T). Summarize the partial progress and what to do next.',
    ],
    ['build_done', 'The build you started just finished (T). Summarize what happened and any follow-ups.'],
    ['deploy_done', 'Update on a build you started (T). Summarize what happened and any follow-ups.'],
  ])('%s', (kind, prompt) => expect(proactiveReportPrompt({ kind, title: 'T' })).toBe(prompt));
});

describe('runNotificationLoop', () => {
  it('reopens 3000 ms after every end or failure, without limit, until stopped', async () => {
    const { services, openings, waits } = scriptedFeed();
    const controller = new AbortController();
    const loop = runNotificationLoop(services, () => undefined, controller.signal);
    for (let round = 0; round < 4; round += 1) {
      await flush();
      expect(openings).toHaveLength(round + 1);
      if (round % 2 === 0) openings[round]!.fail();
      else openings[round]!.end();
      await flush();
      expect(waits.map((wait) => wait.ms)).toEqual(Array(round + 1).fill(REOPEN_DELAY_MS));
      waits[round]!.go();
    }
    await flush();
    controller.abort();
    await loop;
    expect(openings).toHaveLength(5);
    expect(openings[4]!.signal.aborted).toBe(true);
  });
});

describe('NotificationFeed', () => {
  function renderFeed(
    scripted: ReturnType<typeof scriptedFeed>,
    props: { generation?: number; active?: string } = {},
  ) {
    const onReportArrived = vi.fn();
    const element = (generation: number, active: string | null, enabled = true) => (
      <NotificationFeed
        enabled={enabled}
        generation={generation}
        activeThreadId={active}
        onReportArrived={onReportArrived}
        services={scripted.services}
      />
    );
    const view = render(element(props.generation ?? 1, props.active ?? null));
    return { ...view, onReportArrived, element };
  }

  it('shows a notification once, also when it comes again after a reconnect', async () => {
    const scripted = scriptedFeed();
    renderFeed(scripted);
    await flush();
    act(() => scripted.last().deliver(built('n1', 'build_done')));
    act(() => scripted.last().deliver(built('n1', 'build_done')));
    scripted.last().end();
    await flush();
    scripted.waits[0]!.go();
    await flush();
    expect(scripted.openings).toHaveLength(2);
    act(() => scripted.last().deliver(built('n1', 'build_done')));
    act(() => scripted.last().deliver(built('n2', 'build_error')));
    await flush();
    const region = screen.getByRole('status');
    expect(region).toHaveAttribute('aria-live', 'polite');
    expect(
      within(region)
        .getAllByText(/title$/)
        .map((title) => title.textContent),
    ).toEqual(['n1 title', 'n2 title']);
    expect(scripted.services.markRead).toHaveBeenCalledTimes(2);
  });

  it('marks a notification without a conversation read, and never claims it', async () => {
    const scripted = scriptedFeed();
    renderFeed(scripted);
    await flush();
    act(() => scripted.last().deliver(built('n1', 'build_done')));
    await flush();
    expect(scripted.services.markRead).toHaveBeenCalledWith('n1');
    expect(scripted.services.claim).not.toHaveBeenCalled();
    expect(scripted.services.sendReport).not.toHaveBeenCalled();
  });

  it.each([
    ['lost', false, 'thread-a', 0, 0],
    ['won, conversation on screen', true, 'thread-a', 1, 1],
    ['won, another conversation on screen', true, 'thread-b', 1, 0],
  ])('claims a build notification with a conversation: %s', async (_name, won, active, reports, shown) => {
    const scripted = scriptedFeed({ claim: vi.fn(async () => won) });
    const { onReportArrived } = renderFeed(scripted, { active });
    await flush();
    act(() => scripted.last().deliver(built('n1', 'build_stalled', 'thread-a')));
    await flush();
    expect(screen.getByText('n1 title')).toBeInTheDocument();
    expect(scripted.services.claim).toHaveBeenCalledWith('n1');
    expect(scripted.services.markRead).not.toHaveBeenCalled();
    expect(scripted.services.sendReport).toHaveBeenCalledTimes(reports);
    if (reports > 0) {
      expect(scripted.services.sendReport).toHaveBeenCalledWith(
        'thread-a',
        'The build you started was interrupted (n1 title). Summarize the partial progress and what to do next.',
        expect.any(AbortSignal),
      );
    }
    expect(onReportArrived).toHaveBeenCalledTimes(shown);
    if (shown > 0) expect(onReportArrived).toHaveBeenCalledWith('thread-a');
  });

  it('opens the report only if its conversation is on screen once the report has arrived', async () => {
    let arrive!: () => void;
    const scripted = scriptedFeed({
      sendReport: vi.fn(() => new Promise<void>((resolve) => (arrive = resolve))),
    });
    const { onReportArrived, rerender, element } = renderFeed(scripted, { active: 'thread-b' });
    await flush();
    act(() => scripted.last().deliver(built('n1', 'build_done', 'thread-a')));
    await flush();
    rerender(element(1, 'thread-a'));
    await act(async () => arrive());
    await flush();
    expect(onReportArrived).toHaveBeenCalledWith('thread-a');
  });

  it('ignores a report that could not be sent', async () => {
    const scripted = scriptedFeed({
      sendReport: vi.fn(async () => Promise.reject(new Error('run_in_progress'))),
    });
    const { onReportArrived } = renderFeed(scripted, { active: 'thread-a' });
    await flush();
    act(() => scripted.last().deliver(built('n1', 'build_error', 'thread-a')));
    await flush();
    expect(onReportArrived).not.toHaveBeenCalled();
    expect(screen.getByText('n1 title')).toBeInTheDocument();
  });

  it('draws each kind with its icon, keeps toasts until dismissed, and clears them for a new session', async () => {
    const scripted = scriptedFeed();
    const { rerender, element, container } = renderFeed(scripted);
    await flush();
    act(() => {
      for (const [id, kind] of [
        ['a', 'build_error'],
        ['b', 'build_stalled'],
        ['c', 'build_done'],
        ['d', 'digest'],
      ]) {
        scripted.last().deliver(built(id!, kind!));
      }
    });
    const icons = [...container.querySelectorAll('.toast svg.toast-icon')].map((icon) =>
      icon.getAttribute('class'),
    );
    expect(
      icons.map((name) => /lucide-(triangle-alert|circle-pause|circle-check|bell)/.exec(name ?? '')?.[1]),
    ).toEqual(['triangle-alert', 'circle-pause', 'circle-check', 'bell']);
    const dismissButtons = screen.getAllByRole('button', { name: 'Dismiss notification' });
    fireEvent.click(dismissButtons[1]!);
    expect(screen.queryByText('b title')).toBeNull();
    expect(screen.getAllByRole('button', { name: 'Dismiss notification' })).toHaveLength(3);

    rerender(element(2, null));
    expect(screen.queryByRole('status')).toBeNull();
    // The seen set went with the old session: the same notification shows again under the new one.
    act(() => scripted.last().deliver(built('a', 'build_error')));
    expect(screen.getByText('a title')).toBeInTheDocument();
  });

  it('stops listening when disabled or gone', async () => {
    const scripted = scriptedFeed();
    const { rerender, element, unmount } = renderFeed(scripted);
    await flush();
    rerender(element(1, null, false));
    await flush();
    expect(scripted.openings[0]!.signal.aborted).toBe(true);
    expect(scripted.waits).toHaveLength(0);
    rerender(element(1, null, true));
    await flush();
    expect(scripted.openings).toHaveLength(2);
    unmount();
    expect(scripted.openings[1]!.signal.aborted).toBe(true);
  });

  it('leaves out a notification it cannot show', async () => {
    const scripted = scriptedFeed();
    renderFeed(scripted);
    await flush();
    act(() => scripted.last().deliver({ id: 7 } as unknown as Notification));
    expect(screen.queryByRole('status')).toBeNull();
    expect(scripted.services.markRead).not.toHaveBeenCalled();
  });
});
