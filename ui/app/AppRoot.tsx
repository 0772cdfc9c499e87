import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { selectSession, setUnauthenticatedHandler } from '../../client/session/auth';
import { deleteSession } from '../../client/endpoints/conversations';
import {
  deriveRecoveryNamespace,
  isNonterminalRunState,
  latestDurableRecovery,
  reconcileRecoveryRecords,
} from '../../client/recovery';
import { listRuns } from '../../client/runs';
import { provisionWatchAgent } from '../../client/host/watch-agent';
import { signOut } from '../../client/session/sign-in';
import { unreachablePresentation } from '../../client/failure';
import { checkHealth } from '../../client/transport';
import { SignInScreen } from '../account/SignInScreen';
import { ConversationView } from '../chat/ConversationView';
import { createRecentsStore } from '../chat/recentsStore';
import { Sidebar } from '../chat/Sidebar';
import { useConfirm, useDismissConfirm } from '../common/ConfirmDialog';
import { useWindowDrag } from '../common/windowDrag';
import { AppLayout } from './AppLayout';
import { ErrorStateScreen } from './ErrorStateScreen';
import { useInterfaceZoom } from './interfaceZoom';
import { OpeningScreen } from './OpeningScreen';
import { createRunStateFollower, withListedState } from './runStateFollow';
import type { AppSlots, PanelName, ShellContext } from './panels';
import {
  newConversationKey,
  runStartup,
  signedOutState,
  withRunState,
  type StartupDependencies,
  type StartupState,
} from './startup';
import { useMenuEvents } from './useMenuEvents';
import { useOnboardingDecision } from './useOnboardingDecision';
import { useRuleCount } from './useRuleCount';
import { useSidebarCollapse } from './useSidebarCollapse';
import { useAppShortcuts } from './useShortcuts';
import { ShortcutSheet } from './ShortcutSheet';
import type { SearchOpen } from '../chat/SidebarSearch';
import './screens.css';

export { ONBOARDED_KEY } from './useOnboardingDecision';
export type { AppSlots, PanelName, ShellContext } from './panels';
export const DELETE_ACTIVE_TITLE = 'Delete this conversation?';
export const SIGN_IN_OVERTAKEN = 'Tavrin started over before your sign-in finished. Please try again.';
const DELETE_BODY =
  'This erases the conversation and everything Tavrin remembers from it. It can’t be undone.';

const startupDependencies: StartupDependencies = {
  selectSession,
  checkHealth,
  deriveRecoveryNamespace,
  latestDurableRecovery,
  listRuns,
  reconcileRecoveryRecords,
  isNonterminalRunState,
  signOut,
};

export function AppRoot({ slots = {} }: { slots?: AppSlots }) {
  const [state, setState] = useState<StartupState>(() => signedOutState(false));
  const [openPanel, setOpenPanel] = useState<PanelName | null>(null);
  const [recents] = useState(createRecentsStore);
  const [collapsed, toggleCollapsed] = useSidebarCollapse();
  const { ready, auth, selection, activeThreadId } = state;
  const { needsOnboarding, markOnboarded } = useOnboardingDecision(ready);
  const rulesCount = useRuleCount(ready, openPanel === 'profile');
  const startupRun = useRef(0);
  const confirm = useConfirm();
  const dismissConfirm = useDismissConfirm();
  // Signing out waits for the layout to go: its views' clean-up (deleting an incognito thread) must
  // still leave with the session that owns it.
  const [signOutDue, setSignOutDue] = useState(false);
  useInterfaceZoom();
  useWindowDrag();

  const apply = useCallback((patch: Partial<StartupState>) => setState((s) => ({ ...s, ...patch })), []);

  const startup = useCallback(
    (afterSignIn = false) => {
      const run = ++startupRun.current;
      return runStartup(startupDependencies, apply, () => startupRun.current === run, afterSignIn);
    },
    [apply],
  );

  // Start-up once, and the session-loss handler for as long as the root exists.
  useEffect(() => {
    void startup().catch(() => undefined);
    setUnauthenticatedHandler(() => {
      startupRun.current += 1;
      setState(signedOutState(true));
      setOpenPanel(null);
      dismissConfirm();
      setSignOutDue(true);
    });
    return () => setUnauthenticatedHandler(null);
  }, [startup, dismissConfirm]);

  useEffect(() => {
    if (!signOutDue) return;
    setSignOutDue(false);
    void signOut().catch(() => undefined);
  }, [signOutDue]);

  useMenuEvents({
    'app-menu:open-settings': () => setOpenPanel('settings'),
  });

  const newChat = useCallback(
    () => setState((s) => ({ ...s, activeThreadId: null, selection: { key: newConversationKey() } })),
    [],
  );

  const selectThread = useCallback(
    (threadId: string) =>
      setState((s) =>
        s.activeThreadId === threadId
          ? s
          : { ...s, activeThreadId: threadId, selection: { key: threadId, threadId } },
      ),
    [],
  );

  // A search result opens its conversation at the matching message; the conversation on screen stays
  // as it is and only moves to the message.
  const openFound = useCallback((found: SearchOpen) => {
    setState((s) => {
      const focus = found.messageId
        ? { messageId: found.messageId, words: found.words, request: Date.now() }
        : undefined;
      if (s.activeThreadId === found.threadId) {
        const { focus: _previous, ...rest } = s.selection;
        return { ...s, selection: focus ? { ...rest, focus } : rest };
      }
      return {
        ...s,
        activeThreadId: found.threadId,
        selection: { key: found.threadId, threadId: found.threadId, ...(focus ? { focus } : {}) },
      };
    });
  }, []);

  const shortcuts = useAppShortcuts({
    newChat,
    collapsed,
    toggleSidebar: toggleCollapsed,
    openSettings: () => setOpenPanel('settings'),
  });

  const currentKey = useRef(selection.key);
  currentKey.current = selection.key;

  const turnSettled = useCallback(
    (key: string, threadId: string) => {
      if (key !== currentKey.current) return;
      setState((s) => ({ ...s, activeThreadId: threadId }));
      recents.invalidate();
    },
    [recents],
  );

  const runStatesNow = useRef(state.runStates);
  runStatesNow.current = state.runStates;
  const [runFollower] = useState(() =>
    createRunStateFollower({
      listRuns: () => listRuns(100),
      isMarked: (threadId) => runStatesNow.current.has(threadId),
      apply: (threadId, runState) =>
        setState((s) => ({ ...s, runStates: withListedState(s.runStates, threadId, runState) })),
      session: () => startupRun.current,
    }),
  );
  useEffect(() => () => runFollower.stop(), [runFollower]);

  const reportRunState = useCallback(
    (threadId: string, runState: string) => {
      runFollower.heard(threadId);
      setState((s) => ({ ...s, runStates: withRunState(s.runStates, threadId, runState) }));
    },
    [runFollower],
  );

  // The reply's done is its run's end, whether or not the run's last state is heard after it.
  const turnComplete = useCallback(
    (key: string, threadId: string) => {
      turnSettled(key, threadId);
      reportRunState(threadId, 'succeeded');
    },
    [turnSettled, reportRunState],
  );

  const openReport = useCallback(
    (threadId: string) => {
      recents.invalidate();
      setState((s) => ({
        ...s,
        activeThreadId: threadId,
        selection: { key: `${threadId}:${Date.now()}`, threadId },
      }));
    },
    [recents],
  );

  const deleteActiveConversation = useCallback(async () => {
    if (!activeThreadId) return;
    const yes = await confirm({
      title: DELETE_ACTIVE_TITLE,
      body: DELETE_BODY,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    newChat();
    await deleteSession(activeThreadId).catch(() => false);
    recents.invalidate();
  }, [activeThreadId, confirm, newChat, recents]);

  const finishOnboarding = useCallback(
    (reveal: boolean) => {
      markOnboarded();
      if (reveal) {
        recents.invalidate();
        setOpenPanel('profile');
      }
    },
    [markOnboarded, recents],
  );

  // The sign-in screen waits on this; every way the start-up can stop short comes back as a reason,
  // so the screen never stays on "Opening…".
  const finishSignIn = useCallback(async () => {
    const outcome = await startup(true);
    if (outcome === 'unhealthy') throw new Error(unreachablePresentation().whatHappened);
    if (outcome === 'superseded') throw new Error(SIGN_IN_OVERTAKEN);
    // Not awaited: the agent gets its own token and is installed while the user starts working. It
    // runs only now because its token requests need the session the start-up has just selected.
    void provisionWatchAgent();
  }, [startup]);

  const shell = useMemo<ShellContext>(
    () => ({
      openPanel,
      open: setOpenPanel,
      close: () => setOpenPanel(null),
      refreshRecents: recents.invalidate,
      openReport,
      ready,
      auth,
      activeThreadId,
      selection,
    }),
    [openPanel, recents, openReport, ready, auth, activeThreadId, selection],
  );

  // Every screen carries the updates, not only the layout.
  const withUpdates = (screen: ReactNode) => (
    <>
      {slots.updates?.(true)}
      {screen}
    </>
  );
  if (state.showSignIn) {
    return withUpdates(<SignInScreen onSignedIn={finishSignIn} />);
  }
  if (state.startupFailure) {
    return withUpdates(
      <main className="startup-failure">
        <div className="drag-strip" data-window-drag="" />
        <ErrorStateScreen
          error={state.startupFailure}
          onRetry={() => void startup().catch(() => undefined)}
        />
      </main>,
    );
  }
  if (!ready || !auth) return withUpdates(<OpeningScreen />);
  if (needsOnboarding === true && slots.onboarding) return withUpdates(slots.onboarding(finishOnboarding));

  const open = (panel: PanelName) => () => setOpenPanel(panel);
  return (
    <AppLayout
      sidebar={
        <Sidebar
          key={auth.principalId}
          collapsed={collapsed}
          onToggle={toggleCollapsed}
          onNewChat={newChat}
          activeThreadId={activeThreadId}
          onSelectThread={selectThread}
          recents={recents}
          runStates={state.runStates}
          runStatesUnavailable={state.runStatesUnavailable}
          authGeneration={auth.generation}
          rulesCount={rulesCount}
          onOpenConnectors={open('connectors')}
          onOpenSettings={open('settings')}
          onOpenImport={open('import')}
          onOpenProfile={open('profile')}
          profileAvailable={slots.panels?.includes('profile') ?? false}
          onOpenFeedback={open('feedback')}
          onOpenFound={openFound}
          searchFocusRequest={shortcuts.searchFocusRequest}
          onSearch={shortcuts.requestSearch}
          keys={shortcuts.keys}
        />
      }
      main={
        <ConversationView
          key={selection.key}
          conversationId={selection.key}
          initialThreadId={selection.threadId}
          authenticated={ready}
          onDelete={activeThreadId ? () => void deleteActiveConversation() : undefined}
          onTurnComplete={(threadId) => turnComplete(selection.key, threadId)}
          onTurnAccepted={(threadId) => turnSettled(selection.key, threadId)}
          onStartFresh={newChat}
          recoveryNamespace={state.recoveryNamespace ?? undefined}
          authGeneration={auth.generation}
          onRunState={reportRunState}
          onTurnEnded={runFollower.turnEnded}
          focus={selection.focus}
        />
      }
      banner={slots.updates?.(false)}
      overlays={
        <>
          {slots.overlays?.(shell)}
          <ShortcutSheet open={shortcuts.sheetOpen} mac={shortcuts.mac} onClose={shortcuts.closeSheet} />
        </>
      }
    />
  );
}
