import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { selectSession, setUnauthenticatedHandler } from '../../client/session/auth';
import { deleteSession } from '../../client/endpoints/conversations';
import { fetchProfile, fetchRules } from '../../client/endpoints/memory';
import { listen } from '../../client/host/index';
import {
  deriveRecoveryNamespace,
  isNonterminalRunState,
  latestDurableRecovery,
  reconcileRecoveryRecords,
} from '../../client/recovery';
import { listRuns } from '../../client/runs';
import { signOut } from '../../client/session/sign-in';
import { LocalStore } from '../../client/stores';
import { checkHealth, isHosted } from '../../client/transport';
import { SignInScreen } from '../account/SignInScreen';
import { useConfirm } from '../common/ConfirmDialog';
import { useWindowDrag } from '../common/windowDrag';
import { AppLayout } from './AppLayout';
import { createConversation } from '../chat/conversationFactory';
import { ConversationView } from '../chat/ConversationView';
import { ErrorStateScreen } from './ErrorStateScreen';
import { useInterfaceZoom } from './interfaceZoom';
import { OpeningScreen } from './OpeningScreen';
import { Sidebar } from '../chat/Sidebar';
import {
  newConversationKey,
  runStartup,
  withRunState,
  type StartupDependencies,
  type StartupState,
} from './startup';
import { useSidebarCollapse } from './useSidebarCollapse';

export const ONBOARDED_KEY = 'tavrin.onboarded';
export const DELETE_ACTIVE_TITLE = 'Delete this conversation?';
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

export interface Panels {
  connectorsOpen: boolean;
  settingsOpen: boolean;
  importOpen: boolean;
  profileOpen: boolean;
  feedbackOpen: boolean;
}

const closedPanels: Panels = {
  connectorsOpen: false,
  settingsOpen: false,
  importOpen: false,
  profileOpen: false,
  feedbackOpen: false,
};

function initialState(): StartupState {
  return {
    ready: false,
    showSignIn: false,
    startupFailure: null,
    auth: null,
    recoveryNamespace: null,
    runStates: new Map(),
    runStatesUnavailable: false,
    rulesCount: 0,
    selection: { key: newConversationKey() },
    activeThreadId: null,
  };
}

function readOnboarded(): boolean {
  try {
    return Boolean(LocalStore.getItem(ONBOARDED_KEY));
  } catch {
    return false;
  }
}

function countRules(answer: unknown): number | null {
  const rules = (answer as { rules?: unknown } | null)?.rules;
  return Array.isArray(rules) ? rules.length : null;
}

export type PanelName = keyof Panels;

/**
 * Views that arrive with their own screens plug in here: the first-run onboarding (shown in the
 * layout's place while needsOnboarding is true) and the panels, toasts and update dialog, which live
 * as long as the layout and follow the open flags.
 */
export interface AppSlots {
  onboarding?: (finish: (reveal: boolean) => void) => ReactNode;
  overlays?: (panels: Readonly<Panels>, close: (panel: PanelName) => void) => ReactNode;
}

export function AppRoot({ slots = {} }: { slots?: AppSlots }) {
  const [state, setState] = useState<StartupState>(initialState);
  const [panels, setPanels] = useState<Panels>(closedPanels);
  const [needsOnboarding, setNeedsOnboarding] = useState<boolean | null>(null);
  const [collapsed, toggleCollapsed] = useSidebarCollapse();
  const startupRun = useRef(0);
  const confirm = useConfirm();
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
      setState((s) => ({
        ...s,
        ready: false,
        recoveryNamespace: null,
        auth: null,
        runStates: new Map(),
        runStatesUnavailable: false,
        rulesCount: 0,
        activeThreadId: null,
        selection: { key: newConversationKey() },
        showSignIn: true,
      }));
      setNeedsOnboarding(null);
      void signOut().catch(() => undefined);
    });
    return () => setUnauthenticatedHandler(null);
  }, [startup]);

  // Menu events of the desktop window; nothing is listened to in a browser.
  useEffect(() => {
    if (!isHosted()) return;
    let stopped = false;
    const unlisteners: (() => void)[] = [];
    const add = (name: string, handler: () => void) => {
      void Promise.resolve(listen(name, handler)).then((unlisten) => {
        if (stopped) unlisten();
        else unlisteners.push(unlisten);
      });
    };
    add('app-menu:open-settings', () => setPanels((p) => ({ ...p, settingsOpen: true })));
    // The update dialog arrives with the update facility; until then the menu item opens nothing.
    add('app-menu:check-for-updates', () => undefined);
    return () => {
      stopped = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, []);

  // Onboarding decision, each time ready becomes true.
  const { ready } = state;
  useEffect(() => {
    if (!ready) return;
    if (readOnboarded()) {
      setNeedsOnboarding(false);
      return;
    }
    let live = true;
    fetchProfile().then(
      (profile) => {
        const conversations = (profile as { stats?: { conversations?: unknown } } | null)?.stats
          ?.conversations;
        if (live)
          setNeedsOnboarding(conversations === undefined || conversations === null || conversations === 0);
      },
      () => {
        if (live) setNeedsOnboarding(false);
      },
    );
    return () => {
      live = false;
    };
  }, [ready]);

  // The rules badge: read at start and again each time the standing rules panel closes.
  const { profileOpen } = panels;
  useEffect(() => {
    if (!ready || profileOpen) return;
    let live = true;
    fetchRules().then(
      (answer) => {
        const count = countRules(answer);
        if (live && count !== null) setState((s) => ({ ...s, rulesCount: count }));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ready, profileOpen]);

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

  const [refreshKey, setRefreshKey] = useState(0);
  const selectionKey = state.selection.key;
  const currentKey = useRef(selectionKey);
  currentKey.current = selectionKey;

  const turnSettled = useCallback((key: string, threadId: string) => {
    if (key !== currentKey.current) return;
    setState((s) => ({ ...s, activeThreadId: threadId }));
    setRefreshKey((k) => k + 1);
  }, []);

  const reportRunState = useCallback(
    (threadId: string, runState: string) =>
      setState((s) => ({ ...s, runStates: withRunState(s.runStates, threadId, runState) })),
    [],
  );

  const activeThreadId = state.activeThreadId;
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
    setRefreshKey((k) => k + 1);
  }, [activeThreadId, confirm, newChat]);

  const finishOnboarding = useCallback((reveal: boolean) => {
    try {
      LocalStore.setItem(ONBOARDED_KEY, '1');
    } catch {
      // Still leave the onboarding for this page.
    }
    setNeedsOnboarding(false);
    if (reveal) {
      setRefreshKey((k) => k + 1);
      setPanels((p) => ({ ...p, profileOpen: true }));
    }
  }, []);

  if (state.showSignIn) {
    return <SignInScreen onSignedIn={() => startup(true)} />;
  }
  if (state.startupFailure) {
    return (
      <main className="startup-failure">
        <div className="drag-strip" data-window-drag="" />
        <ErrorStateScreen
          error={state.startupFailure}
          onRetry={() => void startup().catch(() => undefined)}
        />
      </main>
    );
  }
  if (!state.ready || !state.auth) return <OpeningScreen />;
  if (needsOnboarding === true && slots.onboarding) return <>{slots.onboarding(finishOnboarding)}</>;

  const { auth, selection } = state;
  const open = (panel: keyof Panels) => () => setPanels((p) => ({ ...p, [panel]: true }));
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
          refreshKey={refreshKey}
          runStates={state.runStates}
          runStatesUnavailable={state.runStatesUnavailable}
          authGeneration={auth.generation}
          rulesCount={state.rulesCount}
          onOpenConnectors={open('connectorsOpen')}
          onOpenSettings={open('settingsOpen')}
          onOpenImport={open('importOpen')}
          onOpenProfile={open('profileOpen')}
          onOpenFeedback={open('feedbackOpen')}
        />
      }
      main={
        <ConversationView
          key={selection.key}
          conversationId={selection.key}
          initialThreadId={selection.threadId}
          authenticated={state.ready}
          onDelete={activeThreadId ? () => void deleteActiveConversation() : undefined}
          onTurnComplete={(threadId) => turnSettled(selection.key, threadId)}
          onTurnAccepted={(threadId) => turnSettled(selection.key, threadId)}
          onStartFresh={newChat}
          recoveryNamespace={state.recoveryNamespace ?? undefined}
          authGeneration={auth.generation}
          onRunState={reportRunState}
          createConversation={createConversation}
        />
      }
      overlays={slots.overlays?.(panels, (panel) => setPanels((p) => ({ ...p, [panel]: false })))}
    />
  );
}
