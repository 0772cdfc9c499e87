// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { replaceStores } from '../../client/stores';
import { createMemoryStore } from '../../tests/support/storage';
import { ConfirmDialogHost } from '../common/ConfirmDialog';

const client = vi.hoisted(() => ({
  unauthenticated: null as null | (() => void),
  selectSession: vi.fn(),
  checkHealth: vi.fn(),
  listRuns: vi.fn(),
  signOut: vi.fn(),
  deleteSession: vi.fn(),
  listSessions: vi.fn(),
  fetchProfile: vi.fn(),
  fetchRules: vi.fn(),
  provisionWatchAgent: vi.fn(),
  views: [] as {
    conversationId: string;
    initialThreadId?: string;
    onDelete?: () => void;
    onTurnComplete?: (threadId: string) => void;
    onTurnEnded?: (threadId: string) => void;
  }[],
  order: [] as string[],
}));

vi.mock('../../client/host/index', () => ({ listen: vi.fn(() => () => undefined), isHosted: () => false }));
vi.mock('../../client/session/auth', () => ({
  selectSession: client.selectSession,
  setUnauthenticatedHandler: (handler: (() => void) | null) => (client.unauthenticated = handler),
}));
vi.mock('../../client/transport', () => ({
  checkHealth: client.checkHealth,
  isHosted: () => false,
  isBrowserMode: () => true,
  openExternal: vi.fn(),
}));
vi.mock('../../client/session/sign-in', () => ({
  signOut: client.signOut,
  signIn: vi.fn(),
  DESKTOP_REDIRECT_URI: 'http://localhost:4747/callback',
}));
vi.mock('../../client/host/watch-agent', () => ({ provisionWatchAgent: client.provisionWatchAgent }));
vi.mock('../../client/page', () => ({ pageLocation: () => ({ origin: 'http://127.0.0.1:1430' }) }));
vi.mock('../../client/runs', () => ({ listRuns: client.listRuns }));
vi.mock('../../client/recovery', () => ({
  deriveRecoveryNamespace: async () => 'ns',
  latestDurableRecovery: () => undefined,
  reconcileRecoveryRecords: vi.fn(),
  isNonterminalRunState: (state: string) => !['succeeded', 'failed', 'cancelled'].includes(state),
}));
vi.mock('../../client/endpoints/conversations', () => ({
  deleteSession: client.deleteSession,
  listSessions: client.listSessions,
}));
vi.mock('../../client/endpoints/memory', () => ({
  fetchProfile: client.fetchProfile,
  fetchRules: client.fetchRules,
}));
vi.mock('../chat/ConversationView', async () => {
  const { useEffect } = await import('react');
  return {
    ConversationView: (props: {
      conversationId: string;
      initialThreadId?: string;
      onDelete?: () => void;
    }) => {
      client.views.push(props);
      useEffect(() => () => void client.order.push('view clean-up'), []);
      return <div data-testid="conversation">{props.initialThreadId ?? 'new'}</div>;
    },
  };
});

const { AppRoot } = await import('./AppRoot');

const auth = { generation: 1, principalId: 'u1', recoveryIdentity: '{}' };

beforeEach(() => {
  vi.clearAllMocks();
  replaceStores({ local: createMemoryStore({ 'tavrin.onboarded': '1' }), tab: createMemoryStore() });
  client.views = [];
  client.order = [];
  client.selectSession.mockResolvedValue(auth);
  client.checkHealth.mockResolvedValue(true);
  client.listRuns.mockResolvedValue([]);
  client.provisionWatchAgent.mockReturnValue(new Promise(() => undefined));
  client.signOut.mockImplementation(async () => void client.order.push('sign-out'));
  client.deleteSession.mockResolvedValue(true);
  client.listSessions.mockResolvedValue([
    { threadId: 't-1', title: 'First', updatedAt: new Date().toISOString() },
  ]);
  client.fetchRules.mockResolvedValue({ rules: [{}, {}] });
  client.fetchProfile.mockResolvedValue({ stats: { conversations: 3 } });
});

function renderRoot(slots?: Parameters<typeof AppRoot>[0]['slots']) {
  return render(
    <ConfirmDialogHost>
      <AppRoot slots={slots} />
    </ConfirmDialogHost>,
  );
}

describe('AppRoot', () => {
  it('opens to the layout with the rule count once the start-up is done', async () => {
    renderRoot();
    expect(screen.getByRole('heading', { name: 'Opening Tavrin…' })).toBeInTheDocument();
    expect(screen.getByText('Restoring your session.')).toBeInTheDocument();
    expect(await screen.findByTestId('conversation')).toHaveTextContent('new');
    expect(await screen.findByLabelText('2 suggested rules')).toBeInTheDocument();
  });

  it('shows the failure screen and runs the start-up again from Retry', async () => {
    client.checkHealth.mockResolvedValueOnce(false);
    renderRoot();
    expect(await screen.findByText('The response provider is unavailable.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByTestId('conversation')).toBeInTheDocument();
  });

  it('carries the updates on every screen, so a check can reach a build that cannot sign in', async () => {
    const updates = (floating: boolean) => (
      <div data-testid="updates">{floating ? 'over the screen' : 'in the layout'}</div>
    );
    client.checkHealth.mockResolvedValueOnce(false);
    renderRoot({ updates });
    expect(screen.getByRole('heading', { name: 'Opening Tavrin…' })).toBeInTheDocument();
    expect(screen.getByTestId('updates')).toHaveTextContent('over the screen');
    expect(await screen.findByText('The response provider is unavailable.')).toBeInTheDocument();
    expect(screen.getByTestId('updates')).toHaveTextContent('over the screen');
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByTestId('conversation');
    expect(screen.getByTestId('updates')).toHaveTextContent('in the layout');
    act(() => client.unauthenticated?.());
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.getAllByTestId('updates').map((e) => e.textContent)).toEqual(['over the screen']);
  });

  it('returns to sign-in and signs out when the session is lost', async () => {
    renderRoot();
    await screen.findByTestId('conversation');
    act(() => client.unauthenticated?.());
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(client.signOut).toHaveBeenCalled();
  });

  it('opens a conversation from the sidebar and deletes the active one after confirmation', async () => {
    renderRoot();
    await userEvent.click(await screen.findByRole('button', { name: /^First/ }));
    expect(screen.getByTestId('conversation')).toHaveTextContent('t-1');
    const view = client.views.at(-1);
    expect(view?.onDelete).toBeDefined();
    act(() => view?.onDelete?.());
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent('Delete this conversation?');
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(client.deleteSession).toHaveBeenCalledWith('t-1'));
    expect(screen.getByTestId('conversation')).toHaveTextContent('new');
    expect(client.views.at(-1)?.onDelete).toBeUndefined();
  });

  // However a turn ends, the sidebar stops marking its conversation once the run is over.
  it.each([
    ['the reply is done, its run’s last state unheard', 'onTurnComplete' as const],
    ['the turn ends and the service lists the run as failed', 'onTurnEnded' as const],
  ])('unmarks a running conversation when %s', async (_name, ending) => {
    const running = { id: 'r1', threadId: 't-1', state: 'running', idempotencyKey: 'k', updatedAt: '' };
    client.listRuns.mockResolvedValueOnce([running]).mockResolvedValue([{ ...running, state: 'failed' }]);
    renderRoot();
    // Generous waits: the whole layout draws first, which takes a while on a loaded machine.
    const entry = await screen.findByRole('button', { name: /^First/ }, { timeout: 10000 });
    const marked = () => entry.querySelector('[data-run-state="running"]');
    await vi.waitFor(() => expect(marked()).not.toBeNull(), { timeout: 10000 });
    act(() => client.views.at(-1)?.[ending]?.('t-1'));
    await vi.waitFor(() => expect(entry.querySelector('[data-run-state]')).toBeNull(), { timeout: 10000 });
  });

  it('skips the profile read when onboarding was already done', async () => {
    renderRoot();
    await screen.findByTestId('conversation');
    expect(client.fetchProfile).not.toHaveBeenCalled();
  });

  it.each([
    ['an empty account', { stats: { conversations: 0 } }, true],
    ['a profile without stats', {}, true],
    ['an account with conversations', { stats: { conversations: 4 } }, false],
  ])('decides on the onboarding for %s', async (_name, profile, onboarding) => {
    const local = createMemoryStore();
    replaceStores({ local });
    client.fetchProfile.mockResolvedValue(profile);
    renderRoot({
      onboarding: (finish) => (
        <button type="button" onClick={() => finish(true)}>
          finish onboarding
        </button>
      ),
    });
    if (onboarding) {
      // Generous waits: the start-up draws first, which takes a while on a loaded machine.
      await userEvent.click(
        await screen.findByRole('button', { name: 'finish onboarding' }, { timeout: 10000 }),
      );
      expect(local.getItem('tavrin.onboarded')).toBe('1');
    }
    expect(await screen.findByTestId('conversation')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'finish onboarding' })).toBeNull();
  });

  it('resumes an onboarding left under way by a reload, though the import already landed, and ends it for good', async () => {
    const local = createMemoryStore({
      'tavrin.onboarding.progress': JSON.stringify({ step: 'importing', segment: 'chat' }),
    });
    replaceStores({ local });
    client.fetchProfile.mockResolvedValue({ stats: { conversations: 12 } });
    renderRoot({
      onboarding: (finish) => (
        <button type="button" onClick={() => finish(true)}>
          finish onboarding
        </button>
      ),
    });
    // Generous waits: the start-up draws first, which takes a while on a loaded machine.
    await userEvent.click(
      await screen.findByRole('button', { name: 'finish onboarding' }, { timeout: 10000 }),
    );
    expect(local.getItem('tavrin.onboarded')).toBe('1');
    expect(local.getItem('tavrin.onboarding.progress')).toBeNull();
    expect(await screen.findByTestId('conversation')).toBeInTheDocument();
  });

  it('opens panels by their flags and reads the rules again when the rules panel closes', async () => {
    renderRoot({
      overlays: (shell) =>
        shell.openPanel === 'profile' ? (
          <button type="button" onClick={shell.close}>
            close rules
          </button>
        ) : null,
    });
    await screen.findByTestId('conversation');
    await vi.waitFor(() => expect(client.fetchRules).toHaveBeenCalledTimes(1));
    await userEvent.click(screen.getByRole('button', { name: 'Standing rules' }));
    client.fetchRules.mockResolvedValue({ rules: [{}, {}, {}] });
    await userEvent.click(screen.getByRole('button', { name: 'close rules' }));
    expect(await screen.findByLabelText('3 suggested rules')).toBeInTheDocument();
    expect(client.fetchRules).toHaveBeenCalledTimes(2);
  });

  it('lets a panel open another panel, reload Recents and open a report', async () => {
    renderRoot({
      overlays: (shell) => (
        <div>
          <p data-testid="shell">{`${shell.openPanel ?? 'none'} ${shell.activeThreadId ?? '-'}`}</p>
          <button type="button" onClick={() => shell.open('settings')}>
            to settings
          </button>
          <button type="button" onClick={shell.refreshRecents}>
            reload recents
          </button>
          <button type="button" onClick={() => shell.openReport('t-1')}>
            open report
          </button>
        </div>
      ),
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Standing rules' }));
    expect(screen.getByTestId('shell')).toHaveTextContent('profile -');
    await userEvent.click(screen.getByRole('button', { name: 'to settings' }));
    expect(screen.getByTestId('shell')).toHaveTextContent('settings -');
    await vi.waitFor(() => expect(client.listSessions).toHaveBeenCalledTimes(1));
    await userEvent.click(screen.getByRole('button', { name: 'reload recents' }));
    await vi.waitFor(() => expect(client.listSessions).toHaveBeenCalledTimes(2));
    await userEvent.click(screen.getByRole('button', { name: 'open report' }));
    await userEvent.click(screen.getByRole('button', { name: 'open report' }));
    expect(screen.getByTestId('shell')).toHaveTextContent('settings t-1');
    // Each report gets a fresh key, so the conversation is loaded again even when already shown.
    const keys = client.views.filter((v) => v.initialThreadId === 't-1').map((v) => v.conversationId);
    expect(new Set(keys).size).toBeGreaterThanOrEqual(2);
    expect(keys.every((key) => key.startsWith('t-1:'))).toBe(true);
    await vi.waitFor(() => expect(client.listSessions).toHaveBeenCalledTimes(4));
  });

  it.each([
    [
      'the service is unhealthy',
      () => client.checkHealth.mockResolvedValueOnce(false),
      'The response provider is unavailable.',
    ],
    [
      'no session arrived',
      () => client.selectSession.mockResolvedValueOnce(null),
      'Sign-in completed, but Tavrin did not receive a session. Please try again.',
    ],
  ])(
    'after a sign-in where %s, the sign-in screen gives the reason and can be used again',
    async (_name, arrange, reason) => {
      client.selectSession.mockResolvedValueOnce(null);
      renderRoot();
      const signIn = await screen.findByRole('button', { name: 'Sign in' });
      arrange();
      await userEvent.click(signIn);
      expect(await screen.findByRole('alert')).toHaveTextContent(reason);
      expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
      expect(screen.queryByText('Opening…')).toBeNull();
      expect(client.provisionWatchAgent).not.toHaveBeenCalled();
    },
  );

  it('after a sign-in, opens the layout while the watch agent is still being provisioned', async () => {
    client.selectSession.mockResolvedValueOnce(null);
    renderRoot();
    await userEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    expect(await screen.findByTestId('conversation')).toBeInTheDocument();
    expect(client.provisionWatchAgent).toHaveBeenCalledTimes(1);
  });

  it('on session loss closes the open question and panel, and signs out only after the views cleaned up', async () => {
    renderRoot({
      overlays: (shell) => (shell.openPanel ? <p data-testid="panel">{shell.openPanel}</p> : null),
    });
    await userEvent.click(await screen.findByRole('button', { name: /^First/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Standing rules' }));
    expect(screen.getByTestId('panel')).toHaveTextContent('profile');
    act(() => client.views.at(-1)?.onDelete?.());
    await screen.findByRole('alertdialog');
    client.order = [];
    act(() => client.unauthenticated?.());
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await vi.waitFor(() => expect(client.order).toEqual(['view clean-up', 'sign-out']));
    expect(client.deleteSession).not.toHaveBeenCalled();
    client.selectSession.mockResolvedValue(auth);
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByTestId('conversation')).toBeInTheDocument();
    expect(screen.queryByTestId('panel')).toBeNull();
  });
});
