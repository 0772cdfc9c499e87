// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { ConversationSummary } from '../../client/endpoints/conversations';
import { ApiClientError } from '../../client/errors';
import { ConfirmDialogHost } from '../common/ConfirmDialog';
import { createRecentsStore } from './recentsStore';
import { Sidebar, type SidebarProps, type SidebarService } from './Sidebar';

// The tests hand the sidebar its service calls; the real endpoint module is never reached.
vi.mock('../../client/endpoints/conversations', () => ({ listSessions: vi.fn(), deleteSession: vi.fn() }));

const recent = (threadId: string, title: string, minutesAgo: number): ConversationSummary => ({
  threadId,
  title,
  updatedAt: new Date(Date.now() - minutesAgo * 60_000).toISOString(),
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function renderSidebar(service: SidebarService, props: Partial<SidebarProps> = {}) {
  const handlers = {
    onToggle: vi.fn(),
    onNewChat: vi.fn(),
    onSelectThread: vi.fn(),
    onOpenImport: vi.fn(),
    onOpenProfile: vi.fn(),
    onOpenFeedback: vi.fn(),
    onOpenConnectors: vi.fn(),
    onOpenSettings: vi.fn(),
  };
  const base: SidebarProps = {
    collapsed: false,
    recents: createRecentsStore(),
    authGeneration: 1,
    service,
    ...handlers,
    ...props,
  };
  const utils = render(
    <ConfirmDialogHost>
      <Sidebar {...base} />
    </ConfirmDialogHost>,
  );
  const rerender = (next: Partial<SidebarProps>) =>
    utils.rerender(
      <ConfirmDialogHost>
        <Sidebar {...base} {...next} />
      </ConfirmDialogHost>,
    );
  return { ...handlers, ...utils, rerender, recents: base.recents };
}

const unavailable = () => new ApiClientError('Service Unavailable', { status: 503, code: 'HTTP_503' });

describe('Sidebar Recents', () => {
  it('shows Loading… until the first load, then entries newest first with their times', async () => {
    const list = deferred<ConversationSummary[]>();
    renderSidebar({ listSessions: () => list.promise, deleteSession: vi.fn() });
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    await act(async () => list.resolve([recent('t-old', 'Old', 120), recent('t-new', '', 0.5)]));
    const titles = screen
      .getAllByRole('listitem')
      .map((item) => item.querySelector('.recent-title')?.textContent);
    expect(titles).toEqual(['New chat', 'Old']);
    expect(screen.getByText('just now')).toBeInTheDocument();
    expect(screen.getByText('2h ago')).toBeInTheDocument();
  });

  it.each([
    ['an empty list', async () => [], 'No saved conversations'],
    [
      'a failed first load',
      async () => Promise.reject(unavailable()),
      'Saved conversations are unavailable.',
    ],
  ])('shows the right state for %s', async (_name, listSessions, text) => {
    renderSidebar({ listSessions, deleteSession: vi.fn() });
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).toBeNull();
  });

  it('retries a failed first load from the compact block', async () => {
    const listSessions = vi
      .fn<() => Promise<ConversationSummary[]>>()
      .mockRejectedValueOnce(unavailable())
      .mockResolvedValueOnce([recent('t-1', 'Back', 1)]);
    renderSidebar({ listSessions, deleteSession: vi.fn() });
    await userEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Back')).toBeInTheDocument();
  });

  it('keeps the list after a failed reload, with the cached note, and reloads when invalidated', async () => {
    const listSessions = vi
      .fn<() => Promise<ConversationSummary[]>>()
      .mockResolvedValueOnce([recent('t-1', 'Kept', 1)])
      .mockRejectedValueOnce(unavailable());
    const { recents } = renderSidebar(
      { listSessions, deleteSession: vi.fn() },
      { runStatesUnavailable: true },
    );
    expect(await screen.findByText('Kept')).toBeInTheDocument();
    expect(screen.getByText('Run status unavailable · showing cached Recents')).toBeInTheDocument();
    act(() => recents.invalidate());
    expect(await screen.findByText(/Cached list · refresh unavailable/)).toBeInTheDocument();
    expect(screen.getByText('Kept')).toBeInTheDocument();
    expect(screen.queryByText('Run status unavailable · showing cached Recents')).toBeNull();
    expect(listSessions).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['queued', 'Queued', 'accent'],
    ['running', 'Working', 'accent'],
    ['waiting_for_device', 'Waiting for device', 'amber'],
    ['waiting_for_approval', 'Needs approval', 'amber'],
    ['waiting_for_input', 'Needs input', 'amber'],
    ['paused', 'Needs attention', 'amber'],
    ['mystery_state', null, null],
  ])('marks run state %s', async (state, label, tone) => {
    renderSidebar(
      { listSessions: async () => [recent('t-1', 'Chat', 1)], deleteSession: vi.fn() },
      { runStates: new Map([['t-1', state]]) },
    );
    const item = await screen.findByRole('listitem');
    const dot = item.querySelector('.run-dot');
    if (label === null) {
      expect(dot).toBeNull();
    } else {
      expect(within(item).getByRole('img', { name: label })).toBe(dot);
      expect(dot?.className).toContain(`run-dot-${tone}`);
    }
  });

  it('marks the active entry as current and opens entries', async () => {
    const { onSelectThread } = renderSidebar(
      {
        listSessions: async () => [recent('t-1', 'One', 1), recent('t-2', 'Two', 2)],
        deleteSession: vi.fn(),
      },
      { activeThreadId: 't-2' },
    );
    const two = await screen.findByRole('button', { name: /^Two/ });
    expect(two).toHaveAttribute('aria-current', 'true');
    expect(screen.getByRole('button', { name: /^One/ })).not.toHaveAttribute('aria-current');
    await userEvent.click(screen.getByRole('button', { name: /^One/ }));
    expect(onSelectThread).toHaveBeenCalledWith('t-1');
  });
});

describe('Sidebar deletion', () => {
  async function askDelete(title: string) {
    await userEvent.click(await screen.findByRole('button', { name: `Actions for ${title}` }));
    await userEvent.click(screen.getByRole('menuitem', { name: /Delete/ }));
  }

  it('asks, starts a new chat when it was active, removes the entry at once and reloads', async () => {
    const del = deferred<boolean>();
    const deleteSession = vi.fn(() => del.promise);
    const listSessions = vi
      .fn<() => Promise<ConversationSummary[]>>()
      .mockResolvedValueOnce([recent('t-1', '', 1), recent('t-2', 'Two', 2)])
      .mockResolvedValueOnce([recent('t-2', 'Two', 2)]);
    const { onNewChat, onSelectThread } = renderSidebar(
      { listSessions, deleteSession },
      { activeThreadId: 't-1' },
    );
    await askDelete('New chat');
    const dialog = screen.getByRole('alertdialog');
    expect(dialog).toHaveTextContent('Delete “New chat”?');
    expect(dialog).toHaveTextContent(
      'This erases the conversation and everything Tavrin remembers from it. It can’t be undone.',
    );
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(onNewChat).toHaveBeenCalledTimes(1);
    expect(deleteSession).toHaveBeenCalledWith('t-1');
    expect(screen.queryByText('New chat', { selector: '.recent-title' })).toBeNull();
    expect(onSelectThread).not.toHaveBeenCalled();
    await act(async () => del.resolve(true));
    expect(listSessions).toHaveBeenCalledTimes(2);
  });

  it('does nothing when the question is declined', async () => {
    const deleteSession = vi.fn();
    renderSidebar({ listSessions: async () => [recent('t-1', 'One', 1)], deleteSession });
    await askDelete('One');
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(deleteSession).not.toHaveBeenCalled();
    expect(screen.getByText('One')).toBeInTheDocument();
  });

  it('ignores a second deletion while one is under way', async () => {
    const del = deferred<boolean>();
    const deleteSession = vi.fn(() => del.promise);
    renderSidebar({
      listSessions: async () => [recent('t-1', 'One', 1), recent('t-2', 'Two', 2)],
      deleteSession,
    });
    await askDelete('One');
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await askDelete('Two');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(deleteSession).toHaveBeenCalledTimes(1);
    await act(async () => del.resolve(false));
  });
});

describe('Sidebar buttons', () => {
  it.each([
    ['New chat', 'onNewChat'],
    ['Import history', 'onOpenImport'],
    ['Standing rules', 'onOpenProfile'],
    ['Send feedback', 'onOpenFeedback'],
    ['Connectors', 'onOpenConnectors'],
    ['Settings', 'onOpenSettings'],
    ['Close sidebar', 'onToggle'],
  ] as const)('%s runs %s', async (label, handler) => {
    const handlers = renderSidebar({ listSessions: async () => [], deleteSession: vi.fn() });
    await userEvent.click(screen.getByRole('button', { name: label }));
    expect(handlers[handler]).toHaveBeenCalledTimes(1);
  });

  it('collapsed: no Recents, no texts, the open label, and the rules badge', async () => {
    renderSidebar(
      { listSessions: async () => [recent('t-1', 'One', 1)], deleteSession: vi.fn() },
      {
        collapsed: true,
        rulesCount: 3,
      },
    );
    expect(screen.queryByText('Recents')).toBeNull();
    expect(screen.queryByText('One')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open sidebar' })).toBeInTheDocument();
    expect(screen.getByLabelText('3 suggested rules')).toHaveTextContent('3');
    expect(screen.getByRole('button', { name: 'Standing rules' })).toHaveAccessibleDescription(
      '3 suggested rules',
    );
    expect(screen.queryByText('Import history')).toBeNull();
    vi.useFakeTimers();
    try {
      fireEvent.pointerEnter(screen.getByRole('button', { name: 'Import history' }));
      act(() => void vi.advanceTimersByTime(200));
      expect(screen.getByRole('tooltip')).toHaveTextContent('Import your ChatGPT / Claude history');
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows no badge for zero rules', () => {
    renderSidebar({ listSessions: async () => [], deleteSession: vi.fn() }, { rulesCount: 0 });
    expect(screen.queryByLabelText(/suggested rules/)).toBeNull();
  });

  it.each([
    [false, 'Close sidebar', 'true'],
    [true, 'Open sidebar', 'false'],
  ])('collapsed %s: the toggle says whether the sidebar is expanded', (collapsed, label, expanded) => {
    renderSidebar({ listSessions: async () => [], deleteSession: vi.fn() }, { collapsed });
    const toggle = screen.getByRole('button', { name: label });
    expect(toggle).toHaveAttribute('aria-expanded', expanded);
    expect(document.getElementById(toggle.getAttribute('aria-controls') ?? '')).not.toBeNull();
  });

  it('offers the footer Profile as a control only when the standing rules can be opened', async () => {
    const { onOpenProfile, rerender } = renderSidebar({
      listSessions: async () => [],
      deleteSession: vi.fn(),
    });
    expect(screen.queryByRole('button', { name: 'Profile' })).toBeNull();
    expect(screen.getByText('Profile').closest('button')).toBeNull();
    rerender({ profileAvailable: true });
    await userEvent.click(screen.getByRole('button', { name: 'Profile' }));
    expect(onOpenProfile).toHaveBeenCalledTimes(1);
  });
});
