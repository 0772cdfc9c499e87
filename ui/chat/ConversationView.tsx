import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import {
  createConversationState,
  type ConversationFields,
  type ConversationOptions,
  type ConversationState,
} from '../../client/conversation/state';
import { deleteSession } from '../../client/endpoints/conversations';
import { createPreferenceHolder, type PreferenceHolder } from '../../client/endpoints/preferences';
import { ActionMenu, type ActionMenuItem } from '../common/ActionMenu';
import { Tooltip } from '../common/Tooltip';
import { Ghost, MessageSquare } from '../common/icons';
import { Composer } from './Composer';
import { exportConversation } from './exportConversation';
import { ErrorStateScreen } from '../app/ErrorStateScreen';
import { formatCompactCount, formatUsd } from '../../client/formats';
import { coalesceToFrames } from './frameCoalesce';
import { HistoryFailurePanel } from './HistoryFailurePanel';
import { MessageList, type MessageFocus } from './MessageList';
import type { RenderBuildCard } from './MessageRow';
import { useStopOnEscape } from './useStopOnEscape';
import './conversation.css';
import { ReplyAnnouncer } from './ReplyAnnouncer';
import { loadMarkdown } from './ReplyMarkdown';

/** Makes the conversation state behind a view; tests hand in one of their own. */
export type CreateConversation = (conversationKey: string, options: ConversationOptions) => ConversationState;

export interface ConversationViewProps {
  conversationId: string;
  initialThreadId?: string;
  authenticated: boolean;
  onDelete?: () => void;
  onTurnComplete: (threadId: string) => void;
  onTurnAccepted: (threadId: string) => void;
  onStartFresh: () => void;
  recoveryNamespace?: string;
  authGeneration?: number;
  onRunState: (threadId: string, state: string) => void;
  /**
   * The view came to rest on its saved thread: a turn ended, however it ended, or the history loaded
   * with no turn to follow. The layout then checks the thread's run with the service.
   */
  onTurnEnded?: (threadId: string) => void;
  createConversation?: CreateConversation;
  renderBuildCard?: RenderBuildCard;
  /** A message to open at, highlighted (a search result's). */
  focus?: MessageFocus;
  /** Deletes an incognito conversation on the service; answers nothing the view waits for. */
  discardThread?: (threadId: string) => unknown;
}

const noPreferences = {
  preferences: {} as Record<string, unknown>,
  loading: false,
  loaded: false,
  failed: false,
};

export const LOADING_PREFERENCES = 'Loading preferences…';
export const PREFERENCES_UNREADABLE =
  'Couldn’t load your preferences — incognito stays on unless you turn it off.';
export const LOCKED_SAVED = 'This conversation is already saved — start a new chat for an incognito one';
export const LOCKED_INCOGNITO = 'This incognito chat won’t be saved — start a new chat to save one';

function usePreferences(holder: PreferenceHolder | null) {
  return useSyncExternalStore(
    (listener) => holder?.subscribe(listener) ?? (() => undefined),
    () => holder?.state ?? noPreferences,
  );
}

function DragStrip() {
  return <div className="drag-strip" data-window-drag="" />;
}

/** The export's outcome, said for a few seconds beside the title. */
function useExport(snapshot: ConversationFields) {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    if (note === null) return;
    const timer = setTimeout(() => setNote(null), 4000);
    return () => clearTimeout(timer);
  }, [note]);
  const run = async () => {
    try {
      const outcome = await exportConversation(snapshot.sessionTitle, snapshot.messages);
      setNote(outcome === 'cancelled' ? null : outcome === 'saved' ? 'Exported' : 'Export downloaded');
    } catch (error) {
      setNote(`Couldn’t export: ${error instanceof Error ? error.message : String(error)}`);
    }
  };
  return { note, run };
}

function Header({ snapshot, onDelete }: { snapshot: ConversationFields; onDelete?: () => void }) {
  const exporting = useExport(snapshot);
  const items: ActionMenuItem[] = [];
  if (snapshot.messages.length > 0)
    items.push({ label: 'Export as Markdown', shortcut: 'E', onSelect: () => void exporting.run() });
  if (onDelete) items.push({ label: 'Delete conversation', shortcut: 'D', danger: true, onSelect: onDelete });
  const usage = snapshot.sessionUsage;
  const tokens =
    (usage?.inputTokens ?? 0) +
    (usage?.outputTokens ?? 0) +
    (usage?.cacheReadTokens ?? 0) +
    (usage?.cacheWriteTokens ?? 0);
  const costTip = `${usage?.calls ?? 0} model calls · ${formatCompactCount(tokens)} tokens, including memory consults`;
  return (
    <header className="conversation-header" data-window-drag="">
      <div className="conversation-title">
        <MessageSquare size={16} aria-hidden="true" />
        <h1>{snapshot.sessionTitle || 'New chat'}</h1>
      </div>
      <div className="conversation-actions">
        <Tooltip label={costTip}>
          {/* Not a live region: it changes with every token of a reply. */}
          <span className="cost-badge">
            <span>Cost</span> <strong>{formatUsd(usage?.costUsd ?? 0, 'running')}</strong>
          </span>
        </Tooltip>
        <span className="export-note" role="status">
          {exporting.note}
        </span>
        {items.length > 0 ? <ActionMenu ariaLabel="Conversation actions" items={items} /> : null}
      </div>
    </header>
  );
}

function ConversationScreen({
  handle,
  snapshot,
  props,
  savedThreadId,
}: {
  handle: ConversationState;
  snapshot: ConversationFields;
  props: ConversationViewProps;
  /** The conversation's service thread once it holds a saved turn (or was opened saved). */
  savedThreadId: string | undefined;
}) {
  const [holder] = useState(() => createPreferenceHolder());
  const { preferences, loaded, failed } = usePreferences(holder);
  // Where the preferences cannot be read, the chat stays incognito until the user says otherwise:
  // an unknown preference must never let a private message be saved.
  const [localChoice, setLocalChoice] = useState<boolean | null>(null);
  const connected = snapshot.connectionStatus === 'connected';
  useStopOnEscape(snapshot.isStreaming, () => handle.stopTurn());

  useEffect(() => () => holder.close(), [holder]);
  useEffect(() => {
    if (connected) holder.enable();
  }, [connected, holder]);

  const savedConversation = savedThreadId !== undefined;
  const incognitoPreference = failed ? (localChoice ?? true) : preferences.anonymousMode === true;
  const incognito = incognitoPreference && !savedConversation;
  const incognitoStarted = !savedConversation && Boolean(handle.activeAnonymousThreadId());
  const anonymousLocked = savedConversation ? LOCKED_SAVED : incognitoStarted ? LOCKED_INCOGNITO : undefined;
  const sendBlocked = !savedConversation && !loaded && !failed ? LOADING_PREFERENCES : undefined;

  // Stable, so rows of finished messages are not drawn again while a reply streams.
  const onRetry = useCallback((id: string) => void handle.retryTurn(id), [handle]);

  const onAnonymousToggle = (value: boolean) => {
    if (failed) setLocalChoice(value);
    holder.setPreference('anonymousMode', value).catch(() => undefined);
    if (!value) void handle.endAnonymousSession();
  };

  return (
    <div className="conversation">
      <DragStrip />
      <Header snapshot={snapshot} onDelete={props.onDelete} />
      {incognito ? (
        <p className="incognito-banner" role="status" aria-live="polite">
          <Ghost size={16} aria-hidden="true" />
          Incognito chat — this conversation won’t be saved
        </p>
      ) : null}
      {failed && localChoice === null && !savedConversation ? (
        <p className="incognito-notice" role="status">
          {PREFERENCES_UNREADABLE}
        </p>
      ) : null}
      {savedConversation && incognitoPreference ? (
        <p className="incognito-notice" role="status">
          Continuing a saved conversation — incognito doesn’t apply here
        </p>
      ) : null}
      {snapshot.historyStatus === 'error' ? (
        <HistoryFailurePanel
          error={snapshot.historyError}
          onRetry={() => void handle.connect()}
          onStartFresh={props.onStartFresh}
        />
      ) : (
        <>
          <ReplyAnnouncer messages={snapshot.messages} />
          <MessageList
            messages={snapshot.messages}
            isStreaming={snapshot.isStreaming}
            onRetry={onRetry}
            openAtLatest={props.initialThreadId !== undefined}
            renderBuildCard={props.renderBuildCard}
            {...(props.focus ? { focus: props.focus } : {})}
          >
            {snapshot.historyStatus === 'loading' ? (
              <p className="loading-note" role="status">
                Loading conversation…
              </p>
            ) : null}
          </MessageList>
          {snapshot.historyStatus === 'idle' ? (
            <Composer
              onSend={(text) => handle.sendMessage(text, { anonymous: incognito })}
              sendBlocked={sendBlocked}
              anonymousLocked={anonymousLocked}
              disabled={snapshot.isStreaming}
              models={snapshot.models}
              selectedModelId={snapshot.selectedModelId}
              onModelSelect={(id) => handle.setSelectedModelId(id)}
              anonymous={incognito}
              onAnonymousToggle={onAnonymousToggle}
              draftKey={savedThreadId ?? props.conversationId}
              {...(snapshot.isStreaming ? { onStop: () => handle.stopTurn() } : {})}
            />
          ) : null}
        </>
      )}
    </div>
  );
}

function BoundConversation({
  handle,
  props,
  savedThreadId,
}: {
  handle: ConversationState;
  props: ConversationViewProps;
  savedThreadId: string | undefined;
}) {
  const subscribe = useMemo(() => coalesceToFrames(handle.subscribe), [handle]);
  const snapshot = useSyncExternalStore(subscribe, handle.getSnapshot);
  const { authenticated, authGeneration, recoveryNamespace } = props;
  useRestingThread(snapshot, savedThreadId, props.onTurnEnded);

  useEffect(() => {
    handle.updateSession({ authenticated, authGeneration });
    if (authenticated) void handle.connect();
  }, [handle, authenticated, authGeneration, recoveryNamespace]);

  if (snapshot.connectionStatus === 'error' && snapshot.connectionError) {
    return (
      <div className="conversation">
        <DragStrip />
        <ErrorStateScreen error={snapshot.connectionError} onRetry={() => void handle.connect()} />
      </div>
    );
  }
  if (snapshot.connectionStatus !== 'connected') {
    return (
      <div className="conversation">
        <DragStrip />
        <p className="connecting" role="status" aria-live="polite">
          Connecting…
        </p>
      </div>
    );
  }
  return (
    <ConversationScreen handle={handle} snapshot={snapshot} props={props} savedThreadId={savedThreadId} />
  );
}

function useRestingThread(
  snapshot: ConversationFields,
  threadId: string | undefined,
  onTurnEnded: ((threadId: string) => void) | undefined,
) {
  const resting =
    snapshot.connectionStatus === 'connected' && snapshot.historyStatus === 'idle' && !snapshot.isStreaming;
  const notify = useRef(onTurnEnded);
  notify.current = onTurnEnded;
  useEffect(() => {
    if (resting && threadId !== undefined) notify.current?.(threadId);
  }, [resting, threadId]);
}

/**
 * One conversation in the main area. It only presents the conversation state and hands the user's
 * actions back to it; a new conversation key makes a new view and a new state.
 */
export function ConversationView(props: ConversationViewProps) {
  const [handle, setHandle] = useState<ConversationState | null>(null);
  // Only saved turns are reported as accepted; incognito ones never give the conversation a thread.
  const [savedThreadId, setSavedThreadId] = useState(props.initialThreadId);
  const latestProps = useRef(props);
  latestProps.current = props;

  // Replies need the Markdown code: fetch it as the conversation opens rather than at the first reply.
  useEffect(() => void loadMarkdown(), []);

  useEffect(() => {
    const current = latestProps.current;
    const create = current.createConversation ?? createConversationState;
    const created = create(current.conversationId, {
      initialThreadId: current.initialThreadId,
      authenticated: current.authenticated,
      recoveryNamespace: current.recoveryNamespace,
      authGeneration: current.authGeneration,
      onTurnAccepted: (threadId) => {
        setSavedThreadId(threadId);
        latestProps.current.onTurnAccepted(threadId);
      },
      onTurnComplete: (threadId) => latestProps.current.onTurnComplete(threadId),
      onRunState: (threadId, state) => latestProps.current.onRunState(threadId, state),
    });
    setHandle(created);
    return () => created.close();
  }, []);

  useAnonymousCleanup(handle, props.discardThread ?? deleteSession);

  if (!handle) return <div className="conversation" />;
  return <BoundConversation handle={handle} props={props} savedThreadId={savedThreadId} />;
}

/**
 * An incognito conversation must not outlive its view: when the page unloads, the window closes or
 * the view goes away, its service thread is deleted without waiting for the answer.
 */
function useAnonymousCleanup(handle: ConversationState | null, discard: (threadId: string) => unknown) {
  useEffect(() => {
    if (!handle) return;
    let threadId = handle.activeAnonymousThreadId() ?? null;
    const unsubscribe = handle.subscribe(() => {
      threadId = handle.activeAnonymousThreadId() ?? null;
    });
    const discarded = new Set<string>();
    const flush = () => {
      const id = handle.activeAnonymousThreadId() ?? threadId;
      threadId = null;
      if (id && !discarded.has(id)) {
        discarded.add(id);
        try {
          void Promise.resolve(discard(id)).catch(() => undefined);
        } catch {
          // The clean-up is best effort.
        }
      }
    };
    window.addEventListener('pagehide', flush);
    window.addEventListener('beforeunload', flush);
    return () => {
      unsubscribe();
      window.removeEventListener('pagehide', flush);
      window.removeEventListener('beforeunload', flush);
      flush();
    };
  }, [handle, discard]);
}
