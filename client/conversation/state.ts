import {
  assertAuthStamp,
  authStampOf,
  currentSnapshot,
  type AuthSnapshot,
  type AuthStamp,
} from '../session/auth';
import { getSessionHistory, type ConversationHistory } from '../endpoints/conversations';
import { deleteSession } from '../endpoints/conversations';
import { listModels, type ModelInfo, type ModelList } from '../endpoints/models';
import { fetchSessionUsage } from '../endpoints/usage';
import { ApiClientError } from '../errors';
import {
  presentFailure,
  unreachablePresentation,
  type Acceptance,
  type FailurePresentation,
} from '../failure';
import { newSubmissionIdentity } from '../recovery/identity';
import {
  pendingForConversation,
  recoveryForThread,
  removePendingTurn,
  savePendingTurn,
} from '../recovery/store';
import { defaultRunAdapter } from '../runs/adapter';
import { isApiClientErrorLike } from '../runs/retry';
import type { ChatEvent, RunAdapter, RunReference, RunState, TurnEvent } from '../runs/types';
import { checkHealth } from '../transport';
import {
  addReplyUsage,
  appendToken,
  emptySessionUsage,
  endTool,
  generatingPhaseOf,
  highestTextNumber,
  startTool,
  tokenUsageOf,
} from './blocks';
import { messagesReducer, type MessageAction } from './messages';
import { createObservable, type Observable } from './observable';
import { assistantPlaceholder, restoreTurn } from './restore';
import { NEW_CHAT_TITLE, deriveTitle } from './title';
import { ActiveTurn } from './turn';
import { isStrictAuthStamp } from './trust';
import type {
  ActivityPhase,
  AssistantMessage,
  ChatMessage,
  DeliveryState,
  MessageBlock,
  PendingTurn,
  SessionUsage,
  TokenUsage,
  UserMessage,
} from './types';

export interface ConversationFields {
  messages: ChatMessage[];
  isStreaming: boolean;
  connectionStatus: 'connecting' | 'connected' | 'error';
  connectionError: FailurePresentation | null;
  historyStatus: 'idle' | 'loading' | 'error';
  historyError: FailurePresentation | null;
  models: ModelInfo[];
  selectedModelId: string;
  sessionUsage: SessionUsage | null;
  sessionTitle: string;
}

export interface TurnResult {
  completed: boolean;
  preserveDraft: boolean;
}

/** What the conversation needs from the rest of the client; tests replace any of it. */
export interface ConversationServices {
  currentSnapshot: () => AuthSnapshot | null;
  assertAuthStamp: (stamp: AuthStamp) => void;
  checkHealth: () => Promise<boolean>;
  listModels: () => Promise<ModelList>;
  getSessionHistory: (threadId: string) => Promise<ConversationHistory>;
  fetchSessionUsage: (threadId: string) => Promise<SessionUsage>;
  deleteSession: (threadId: string) => Promise<boolean>;
  now: () => number;
}

export interface ConversationOptions {
  initialThreadId?: string;
  authenticated: boolean;
  recoveryNamespace?: string;
  authGeneration?: number;
  runAdapter?: RunAdapter;
  onTurnAccepted?: (threadId: string) => void;
  onTurnComplete?: (threadId: string) => void;
  onRunState?: (threadId: string, state: RunState) => void;
  services?: Partial<ConversationServices>;
}

export interface ConversationState extends Observable<ConversationFields> {
  connect(): Promise<void>;
  sendMessage(text: string, options?: { anonymous?: boolean }): Promise<TurnResult>;
  retryTurn(userRowId: string): Promise<TurnResult>;
  setSelectedModelId(modelId: string): void;
  endAnonymousSession(): Promise<void>;
  activeAnonymousThreadId(): string | undefined;
  /** Tells the conversation about the current session; a new generation resets everything it shows. */
  updateSession(session: { authenticated: boolean; authGeneration?: number }): void;
  /** The view went away: its turn is cancelled, its pending turn stays for later. */
  close(): void;
}

const WAITING_DELAY_MS = 800;
const USAGE_RECONCILIATION_DELAY_MS = 500;
const REFUSED: TurnResult = { completed: false, preserveDraft: true };
const NEEDS_ATTENTION_STATES: readonly RunState[] = [
  'paused',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
];

// Row ids are unique for the life of the interface layer.
let messageCounter = 0;
function newMessageId(now: number): string {
  messageCounter += 1;
  return `msg-${messageCounter}-${now}`;
}

function runEndedPresentation(
  state: 'failed' | 'cancelled',
  reasonCode: string | undefined,
): FailurePresentation {
  const whatHappened = state === 'cancelled' ? 'This response was cancelled.' : 'This response failed.';
  return {
    kind: 'failed',
    whatHappened,
    retryable: true,
    actionLabel: 'Try again',
    diagnostics: { rawCode: reasonCode || `run_${state}`, rawMessage: whatHappened },
  };
}

function deliveryFor(presentation: FailurePresentation): DeliveryState {
  if (presentation.kind === 'unavailable') return 'unavailable';
  return presentation.retryable ? 'retryable' : 'failed';
}

export function createConversationState(
  conversationKey: string,
  options: ConversationOptions,
): ConversationState {
  const services: ConversationServices = {
    currentSnapshot,
    assertAuthStamp,
    checkHealth,
    listModels,
    getSessionHistory: (threadId) => getSessionHistory(threadId),
    fetchSessionUsage: (threadId) => fetchSessionUsage(threadId),
    deleteSession,
    now: Date.now,
    ...options.services,
  };
  const adapter = options.runAdapter ?? defaultRunAdapter;
  const namespace = options.recoveryNamespace ?? '';
  const saved = options.initialThreadId !== undefined;

  let authenticated = options.authenticated;
  let authGeneration = options.authGeneration;
  let threadId = options.initialThreadId;
  let incognitoThreadId: string | undefined;
  let busy = false;
  let titleSet = saved;
  let historyLoaded = false;
  let restored: PendingTurn | undefined;
  let restoredResumed = false;
  let active: ActiveTurn | null = null;
  let closed = false;
  const pendingTurns = new Map<string, PendingTurn>();

  const hasSession = () => services.currentSnapshot() !== null;
  const store = createObservable<ConversationFields>({
    messages: [],
    isStreaming: false,
    connectionStatus: authenticated && hasSession() ? 'connected' : 'connecting',
    connectionError: null,
    historyStatus: saved ? 'loading' : 'idle',
    historyError: null,
    models: [],
    selectedModelId: 'sonnet',
    sessionUsage: null,
    sessionTitle: NEW_CHAT_TITLE,
  });
  const fields = () => store.getSnapshot();
  const dispatch = (action: MessageAction) =>
    store.update({ messages: messagesReducer(fields().messages, action) });

  function stampHolds(stamp: AuthStamp): boolean {
    try {
      services.assertAuthStamp(stamp);
      return true;
    } catch {
      return false;
    }
  }

  function isLive(turn: ActiveTurn): boolean {
    if (closed || turn.retired || turn.signal.aborted || active !== turn) return false;
    if (stampHolds(turn.stamp)) return true;
    turn.controller.abort();
    return false;
  }

  function retire(turn: ActiveTurn): void {
    turn.retired = true;
    turn.clearTimers();
    turn.controller.abort();
    if (active === turn) active = null;
  }

  function snapshotForThisSession(): AuthSnapshot | null {
    const snapshot = services.currentSnapshot();
    if (!snapshot || (authGeneration !== undefined && snapshot.generation !== authGeneration)) return null;
    return snapshot;
  }

  // ---- connecting and restoring -------------------------------------------------------------

  async function connect(): Promise<void> {
    const snapshot = snapshotForThisSession();
    if (!snapshot) return;
    const stamp = authStampOf(snapshot);
    const current = () => !closed && stampHolds(stamp);
    const change = (apply: () => void) => {
      if (current()) apply();
    };

    change(() =>
      store.update({ connectionStatus: authenticated ? 'connected' : 'connecting', connectionError: null }),
    );
    if (!authenticated) {
      const healthy = await services.checkHealth();
      if (!healthy) {
        change(() => store.update({ connectionError: unreachablePresentation(), connectionStatus: 'error' }));
        return;
      }
    }

    const models = services.listModels().then(
      (answer) =>
        change(() =>
          store.update({
            models: answer.models,
            ...(answer.defaultModelId ? { selectedModelId: answer.defaultModelId } : {}),
          }),
        ),
      () => undefined,
    );

    if (saved && !historyLoaded && threadId !== undefined) {
      change(() => store.update({ historyStatus: 'loading' }));
      const loadingThread = threadId;
      try {
        const [history, usage] = await Promise.all([
          services.getSessionHistory(loadingThread),
          services.fetchSessionUsage(loadingThread).catch(() => null),
        ]);
        if (!current()) return;
        historyLoaded = true;
        dispatch({ type: 'history-loaded', messages: (history.messages ?? []) as unknown as ChatMessage[] });
        store.update({
          sessionTitle: (typeof history.title === 'string' ? history.title.trim() : '') || NEW_CHAT_TITLE,
        });
        restorePendingTurn();
        store.update({
          ...(usage ? { sessionUsage: usage } : {}),
          historyStatus: 'idle',
          historyError: null,
        });
      } catch (error) {
        change(() =>
          store.update({
            historyStatus: 'error',
            historyError: presentFailure(error, {
              scope: 'chat',
              operation: 'load-history',
              acceptance: 'not-accepted',
            }),
          }),
        );
      }
    }

    await models;
    change(() => store.update({ connectionStatus: 'connected' }));
    resumeRestoredTurn();
  }

  function restorePendingTurn(): void {
    if (!namespace) return;
    const turn = restoreTurn({
      messages: fields().messages,
      pending: pendingForConversation(namespace, conversationKey, threadId),
      record: threadId !== undefined ? recoveryForThread(namespace, threadId) : undefined,
      namespace,
      conversationKey,
    });
    if (!turn) return;
    restored = turn;
    pendingTurns.set(turn.user.id, turn);
    dispatch({ type: 'pending-restored', user: turn.user, assistant: turn.assistant });
    resumeRestoredTurn();
  }

  function resumeRestoredTurn(): void {
    const f = fields();
    const turn = restored;
    if (f.connectionStatus !== 'connected' || f.historyStatus === 'error') return;
    if (!turn || turn.acceptance !== 'durable' || restoredResumed) return;
    dispatch({ type: 'pending-restored', user: turn.user, assistant: turn.assistant });
    restoredResumed = true;
    void runTurn(turn.payload.message, turn.payload.anonymous, turn);
  }

  // ---- running a turn -----------------------------------------------------------------------

  async function runTurn(
    text: string,
    anonymousRequested: boolean,
    resumed?: PendingTurn,
  ): Promise<TurnResult> {
    const blank = text.trim() === '';
    if (busy || blank) return { completed: false, preserveDraft: !blank };
    const snapshot = snapshotForThisSession();
    if (!snapshot) return REFUSED;
    const stamp = authStampOf(snapshot);
    if (resumed && resumed.recoveryNamespace !== namespace) return REFUSED;
    if (!stampHolds(stamp)) return REFUSED;

    const now = services.now();
    const userId = resumed?.user.id ?? newMessageId(now);
    const assistantId = resumed?.assistant.id ?? newMessageId(now);
    const previous = active;
    const turn = new ActiveTurn(userId, stamp, (idle) => retire(idle));
    active = turn;
    if (previous) retire(previous);
    if (!isLive(turn)) {
      retire(turn);
      return REFUSED;
    }
    busy = true;
    store.update({ isStreaming: true });

    const trimmed = text.trim();
    if (!resumed && !titleSet) {
      titleSet = true;
      store.update({ sessionTitle: deriveTitle(trimmed) });
    }

    const reconnecting = resumed?.acceptance === 'durable' && resumed.reference !== undefined;
    if (resumed && reconnecting) {
      dispatch({ type: 'turn-reconnect-started', userId, assistantId, reference: resumed.reference! });
    } else if (resumed) {
      dispatch({ type: 'turn-retried', userId, assistantId });
    } else {
      dispatch({
        type: 'turn-started',
        user: { id: userId, role: 'user', content: trimmed, delivery: { state: 'sending' } },
        assistant: assistantPlaceholder(assistantId, userId),
      });
    }
    const rowsNow = fields().messages;
    const userRow = rowsNow.find((m): m is UserMessage => m.id === userId && m.role === 'user');
    const assistantRow = rowsNow.find(
      (m): m is AssistantMessage => m.id === assistantId && m.role === 'assistant',
    );

    // The working copy of the reply. Only a reconnect continues the blocks already shown: a resubmitted
    // turn streams its reply from the start, into the emptied row.
    let blocks: MessageBlock[] = reconnecting ? [...resumed!.assistant.blocks] : [];
    let generatingPhase: ActivityPhase | undefined = reconnecting
      ? resumed!.assistant.generatingPhase
      : undefined;
    let textCounter = highestTextNumber(blocks);
    let model = fields().selectedModelId;
    let pendingStepUsage: TokenUsage | undefined;
    let stepCount = 0;

    const anonymous = resumed ? resumed.payload.anonymous : anonymousRequested && !saved;
    const payloadThread = resumed ? resumed.payload.threadId : anonymous ? incognitoThreadId : threadId;
    let pending: PendingTurn;
    if (resumed) {
      pending = { ...resumed, user: userRow ?? resumed.user, assistant: assistantRow ?? resumed.assistant };
    } else {
      const identity = newSubmissionIdentity();
      pending = {
        version: 1,
        recoveryNamespace: namespace,
        conversationId: conversationKey,
        submissionId: identity.submissionId,
        idempotencyKey: identity.idempotencyKey,
        payload: {
          message: trimmed,
          model,
          ...(payloadThread !== undefined ? { threadId: payloadThread } : {}),
          anonymous,
        },
        acceptance: 'not-accepted',
        user: userRow ?? { id: userId, role: 'user', content: trimmed, delivery: { state: 'sending' } },
        assistant: assistantRow ?? assistantPlaceholder(assistantId, userId),
        updatedAt: now,
      };
    }
    const save = () => {
      pendingTurns.set(userId, pending);
      savePendingTurn(pending, services.now());
    };
    save();

    const wasDurable = pending.acceptance === 'durable';
    let acceptedThisAttempt = false;
    let streamingShown = false;
    let reconnectShown = false;
    let lastRunState: RunState | undefined;
    let needsAttention = false;
    let completed = false;
    let terminal = false;
    let failure: FailurePresentation | undefined;

    const acceptanceLevel = (otherwise: Acceptance): Acceptance =>
      pending.acceptance === 'durable'
        ? 'accepted-durable'
        : acceptedThisAttempt
          ? 'accepted-transient'
          : otherwise;
    const status = (state: DeliveryState, reference?: RunReference) =>
      dispatch({ type: 'turn-status', userId, state, ...(reference ? { reference } : {}) });
    const publish = () =>
      dispatch({
        type: 'assistant-patched',
        assistantId,
        patch: { blocks: [...blocks], ...(generatingPhase ? { generatingPhase } : {}) },
      });
    const markStreaming = () => {
      turn.clearTimers('waiting');
      if (!streamingShown || reconnectShown) {
        status('streaming');
        streamingShown = true;
        reconnectShown = false;
      }
    };
    const recordRows = () => {
      const state: DeliveryState = completed ? 'completed' : streamingShown ? 'streaming' : 'server-accepted';
      pending.user = {
        ...pending.user,
        delivery: { state, ...(pending.reference ? { reference: pending.reference } : {}) },
      };
      pending.assistant = {
        ...pending.assistant,
        blocks: [...blocks],
        ...(generatingPhase ? { generatingPhase } : {}),
        isStreaming: !completed,
      };
    };
    const threadOf = (reference: RunReference | undefined) =>
      reference?.threadId ?? pending.payload.threadId ?? '';

    function onAccepted(event: Extract<TurnEvent, { type: 'accepted' }>): void {
      acceptedThisAttempt = true;
      model = event.model;
      const reference = event.reference;
      pending.acceptance = reference.durability === 'durable' ? 'durable' : 'transient';
      pending.reference = reference;
      pending.user = { ...pending.user, delivery: { state: 'server-accepted', reference } };
      save();
      status('server-accepted', reference);
      streamingShown = false;
      turn.clearTimers('waiting');
      turn.startTimer('waiting', WAITING_DELAY_MS, () => {
        if (isLive(turn) && busy) status('waiting');
      });
      const usage = fields().sessionUsage;
      if (!usage || usage.threadId !== reference.threadId) {
        store.update({ sessionUsage: emptySessionUsage(reference.threadId) });
      }
      if (anonymous) {
        incognitoThreadId = reference.threadId;
        return;
      }
      threadId = reference.threadId;
      if (pending.acceptance === 'durable') {
        options.onTurnAccepted?.(reference.threadId);
        if (!wasDurable) options.onRunState?.(reference.threadId, 'queued');
      }
    }

    function onRunState(event: Extract<TurnEvent, { type: 'run-state' }>): boolean {
      turn.clearTimers('waiting');
      reconnectShown = false;
      lastRunState = event.state;
      options.onRunState?.(threadOf(event.reference), event.state);
      pending.reference = event.reference;
      save();
      switch (event.state) {
        case 'queued':
          needsAttention = false;
          streamingShown = false;
          status('waiting');
          return false;
        case 'running':
          needsAttention = false;
          streamingShown = true;
          status('streaming');
          return false;
        case 'succeeded':
          completed = true;
          return true;
        case 'failed':
        case 'cancelled':
          terminal = true;
          failure = runEndedPresentation(event.state, event.reasonCode);
          return true;
        default:
          needsAttention = true;
          streamingShown = false;
          status('needs-attention');
          return false;
      }
    }

    function onHeartbeat(event: Extract<TurnEvent, { type: 'heartbeat' }>): void {
      pending.reference = event.reference;
      save();
      if (!reconnectShown) return;
      reconnectShown = false;
      if (lastRunState === 'running') {
        streamingShown = true;
        status('streaming');
      } else if (lastRunState && NEEDS_ATTENTION_STATES.includes(lastRunState)) {
        status('needs-attention');
      } else {
        status('waiting');
      }
    }

    function onReconnecting(event: Extract<TurnEvent, { type: 'reconnecting' }>): void {
      turn.clearTimers('waiting');
      reconnectShown = true;
      pending.acceptance = 'durable';
      pending.reference = event.reference;
      save();
      status('reconnecting', event.reference);
    }

    function onActivity(event: ChatEvent | { type: string }, reference: RunReference | undefined): void {
      if (reference) pending.reference = reference;
      const at = services.now();
      const chat = event as ChatEvent;
      switch (chat.type) {
        case 'step_usage':
          markStreaming();
          stepCount += 1;
          pendingStepUsage = tokenUsageOf(model, chat.usage);
          break;
        case 'tool_use_start':
          markStreaming();
          blocks = startTool(blocks, chat, at, pendingStepUsage);
          pendingStepUsage = undefined;
          publish();
          break;
        case 'tool_use_end':
          markStreaming();
          blocks = endTool(blocks, chat, at);
          publish();
          break;
        case 'token': {
          markStreaming();
          const next = appendToken(blocks, textCounter, chat.delta);
          blocks = next.blocks;
          textCounter = next.counter;
          publish();
          break;
        }
        case 'done': {
          turn.clearTimers('waiting');
          completed = true;
          generatingPhase = generatingPhaseOf(chat, at);
          publish();
          const doneThread = pending.reference?.threadId ?? chat.threadId;
          store.update({
            sessionUsage: addReplyUsage(fields().sessionUsage, doneThread, chat.usage, stepCount),
          });
          turn.startTimer('usage-reconciliation', USAGE_RECONCILIATION_DELAY_MS, async () => {
            try {
              const usage = await services.fetchSessionUsage(doneThread);
              if (isLive(turn)) store.update({ sessionUsage: usage });
            } catch {
              // The locally added figure stays until the next answer.
            }
          });
          if (!anonymous) options.onTurnComplete?.(doneThread);
          break;
        }
        case 'quota_notice':
          dispatch({
            type: 'assistant-patched',
            assistantId,
            patch: { quotaNotice: { level: chat.level, message: chat.message } },
          });
          break;
        default:
          break;
      }
      recordRows();
      save();
    }

    /** Applies one event; answers true when reading must stop. */
    function handle(event: TurnEvent): boolean {
      switch (event.type) {
        case 'accepted':
          onAccepted(event);
          return false;
        case 'run-state':
          return onRunState(event);
        case 'heartbeat':
          onHeartbeat(event);
          return false;
        case 'reconnecting':
          onReconnecting(event);
          return false;
        case 'provider-error':
          failure = presentFailure(
            new ApiClientError(event.message, {
              code: event.code ?? 'PROVIDER_STREAM_ERROR',
              ...(event.requestId !== undefined ? { requestId: event.requestId } : {}),
            }),
            { scope: 'chat', operation: 'stream-turn', acceptance: acceptanceLevel('not-accepted') },
          );
          return true;
        case 'activity':
          onActivity(event.event, event.reference);
          return false;
      }
    }

    let passedOn: { error: unknown } | undefined;
    try {
      const events = adapter.events({
        payload: pending.payload,
        idempotencyKey: pending.idempotencyKey,
        ...(pending.acceptance === 'durable' && pending.reference ? { reference: pending.reference } : {}),
        auth: stamp,
        signal: turn.signal,
      });
      for await (const event of events) {
        if (!isStrictAuthStamp(event.auth)) {
          failure = presentFailure(
            new ApiClientError('Run adapter returned an untrusted authentication identity', {
              code: 'ADAPTER_AUTH_SAFETY_CONFLICT',
            }),
            { scope: 'chat', operation: 'stream-turn', acceptance: acceptanceLevel('not-accepted') },
          );
          break;
        }
        if (
          event.auth.generation !== stamp.generation ||
          event.auth.sessionIdentity !== stamp.sessionIdentity ||
          !isLive(turn)
        ) {
          break;
        }
        if (handle(event)) break;
      }
    } catch (error) {
      passedOn = { error };
    }

    const live = isLive(turn);
    if (live) {
      if (passedOn) {
        const error = passedOn.error;
        const conflict = isApiClientErrorLike(error) && error.status === 409;
        failure = presentFailure(error, {
          scope: 'chat',
          operation: conflict ? 'submit-turn' : 'stream-turn',
          acceptance: acceptanceLevel('unknown'),
        });
        const hasStatus = isApiClientErrorLike(error) && error.status !== undefined;
        if (pending.acceptance !== 'durable' && !hasStatus) pending.acceptance = 'unknown';
      } else if (!completed && !failure && !terminal && !needsAttention) {
        failure = presentFailure(new Error('Connection ended before completion'), {
          scope: 'chat',
          operation: 'stream-turn',
          acceptance: acceptanceLevel('unknown'),
        });
      }
      finish(turn);
    }

    function finish(current: ActiveTurn): void {
      if (failure) {
        const state = deliveryFor(failure);
        const error = failure;
        dispatch({ type: 'turn-failed', userId, assistantId, state, error });
        pending.user = {
          ...pending.user,
          delivery: { state, ...(pending.reference ? { reference: pending.reference } : {}), error },
        };
        pending.assistant = { ...pending.assistant, blocks: [...blocks], isStreaming: false, error };
        if (terminal) forget();
        else save();
      } else if (completed) {
        forget();
        dispatch({ type: 'turn-completed', userId, assistantId });
        dispatch({
          type: 'assistant-patched',
          assistantId,
          patch: { blocks: [...blocks], ...(generatingPhase ? { generatingPhase } : {}), isStreaming: false },
        });
      }
      // A turn that needs attention and simply ended stays pending as it is.
      current.clearTimers('waiting');
      current.settled = true;
      busy = false;
      store.update({ isStreaming: false });
      if (!current.hasTimers) retire(current);
    }

    function forget(): void {
      pendingTurns.delete(userId);
      if (restored?.user.id === userId) restored = undefined;
      removePendingTurn(
        pending.submissionId,
        pending.recoveryNamespace || undefined,
        pending.reference?.runId,
      );
    }

    return { completed: live && completed && !failure, preserveDraft: !live };
  }

  // ---- the remaining operations -------------------------------------------------------------

  function sendMessage(text: string, sendOptions: { anonymous?: boolean } = {}): Promise<TurnResult> {
    return runTurn(text, sendOptions.anonymous === true);
  }

  function retryTurn(userRowId: string): Promise<TurnResult> {
    const pending = pendingTurns.get(userRowId);
    if (pending) return runTurn(pending.payload.message, pending.payload.anonymous, pending);
    const messages = fields().messages;
    const user = messages.find((m): m is UserMessage => m.role === 'user' && m.id === userRowId);
    const assistant = messages.find((m) => m.role === 'assistant' && m.replyToId === userRowId);
    if (!user || !assistant || assistant.role !== 'assistant') {
      return Promise.resolve({ completed: false, preserveDraft: false });
    }
    const identity = newSubmissionIdentity();
    return runTurn(user.content, false, {
      version: 1,
      recoveryNamespace: namespace,
      conversationId: conversationKey,
      submissionId: identity.submissionId,
      idempotencyKey: identity.idempotencyKey,
      payload: {
        message: user.content,
        model: fields().selectedModelId,
        ...(threadId !== undefined ? { threadId } : {}),
        anonymous: false,
      },
      acceptance: 'not-accepted',
      user,
      assistant,
      updatedAt: services.now(),
    });
  }

  async function endAnonymousSession(): Promise<void> {
    const id = incognitoThreadId;
    incognitoThreadId = undefined;
    if (id !== undefined) await services.deleteSession(id);
  }

  function updateSession(session: { authenticated: boolean; authGeneration?: number }): void {
    authenticated = session.authenticated;
    if (session.authGeneration === authGeneration) return;
    authGeneration = session.authGeneration;
    if (active && active.stamp.generation !== authGeneration) retire(active);
    busy = false;
    pendingTurns.clear();
    restoredResumed = false;
    historyLoaded = false;
    threadId = options.initialThreadId;
    incognitoThreadId = undefined;
    restored = undefined;
    titleSet = saved;
    dispatch({ type: 'auth-reset' });
    store.update({
      isStreaming: false,
      connectionStatus: 'connecting',
      connectionError: null,
      historyError: null,
      sessionUsage: null,
      historyStatus: 'idle',
      models: [],
      sessionTitle: NEW_CHAT_TITLE,
    });
  }

  function close(): void {
    closed = true;
    if (active) retire(active);
    restoredResumed = false;
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    connect,
    sendMessage,
    retryTurn,
    setSelectedModelId: (modelId) => store.update({ selectedModelId: modelId }),
    endAnonymousSession,
    activeAnonymousThreadId: () => incognitoThreadId,
    updateSession,
    close,
  };
}
