import { authStampOf, type AuthSnapshot, type AuthStamp } from '../session/auth';
import { newSubmissionIdentity } from '../recovery/identity';
import {
  pendingForConversation,
  recoveryForThread,
  removePendingTurn,
  savePendingTurn,
} from '../recovery/store';
import { defaultRunAdapter } from '../runs/adapter';
import { addReplyUsage, emptySessionUsage } from './blocks';
import { connectConversation } from './connect';
import {
  unconnectedFields,
  type ConversationFields,
  type ConversationOptions,
  type ConversationState,
  type TurnResult,
} from './fields';
import { messagesReducer, type MessageAction } from './messages';
import { createObservable } from './observable';
import { assistantPlaceholder, newMessageId, newPendingTurn, rowsOfTurn } from './pending-turn';
import { restoreTurn, turnHasEnded } from './restore';
import { conversationServices } from './services';
import { deriveTitle } from './title';
import { ActiveTurn } from './turn';
import {
  beginTurn,
  endTurn,
  stepTurn,
  stopTurnHere,
  type TurnEnding,
  type TurnProgress,
  type TurnStep,
} from './turn-step';
import type { AssistantMessage, PendingTurn, UserMessage } from './types';

export type {
  ConversationFields,
  ConversationOptions,
  ConversationServices,
  ConversationState,
  TurnResult,
} from './fields';

const WAITING_DELAY_MS = 800;
const USAGE_RECONCILIATION_DELAY_MS = 500;
const REFUSED: TurnResult = { completed: false, preserveDraft: true };

/** What a conversation holds for one sign-in. */
interface SessionScope {
  /** The saved conversation the turns go to, once the service has named one. */
  threadId: string | undefined;
  incognitoThreadId: string | undefined;
  busy: boolean;
  titleSet: boolean;
  historyLoaded: boolean;
  /** A turn found in the recovery store on connecting, and whether it was taken up again. */
  restored: PendingTurn | undefined;
  restoredResumed: boolean;
  /** Saved turns by user row, for retrying. */
  pendingTurns: Map<string, PendingTurn>;
}

export function createConversationState(
  conversationKey: string,
  options: ConversationOptions,
): ConversationState {
  const services = conversationServices(options.services);
  const adapter = options.runAdapter ?? defaultRunAdapter;
  const namespace = options.recoveryNamespace ?? '';
  const saved = options.initialThreadId !== undefined;

  let authenticated = options.authenticated;
  let authGeneration = options.authGeneration;
  let active: ActiveTurn | null = null;
  let closed = false;
  // Everything that belongs to one sign-in sits in this one record, and a session switch replaces it
  // whole: a field added here can never outlive the sign-in it was set under.
  const freshScope = (): SessionScope => ({
    threadId: options.initialThreadId,
    incognitoThreadId: undefined,
    busy: false,
    titleSet: saved,
    historyLoaded: false,
    restored: undefined,
    restoredResumed: false,
    pendingTurns: new Map(),
  });
  let scope = freshScope();

  const store = createObservable<ConversationFields>({
    messages: [],
    selectedModelId: 'sonnet',
    ...unconnectedFields(
      authenticated && services.currentSnapshot() !== null ? 'connected' : 'connecting',
      saved ? 'loading' : 'idle',
    ),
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
    const reached = await connectConversation({
      services,
      store,
      authenticated,
      historyThread: saved && !scope.historyLoaded ? scope.threadId : undefined,
      isCurrent: () => !closed && stampHolds(stamp),
      historyLoaded: (messages) => {
        scope.historyLoaded = true;
        dispatch({ type: 'history-loaded', messages });
        restorePendingTurn();
      },
    });
    if (reached) resumeRestoredTurn();
  }

  function restorePendingTurn(): void {
    if (!namespace) return;
    const turn = restoreTurn({
      messages: fields().messages,
      pending: pendingForConversation(namespace, conversationKey, scope.threadId),
      record: scope.threadId !== undefined ? recoveryForThread(namespace, scope.threadId) : undefined,
      namespace,
      conversationKey,
    });
    if (!turn) return;
    scope.restored = turn;
    scope.pendingTurns.set(turn.user.id, turn);
    dispatch({ type: 'pending-restored', user: turn.user, assistant: turn.assistant });
    resumeRestoredTurn();
  }

  function resumeRestoredTurn(): void {
    const f = fields();
    const turn = scope.restored;
    if (f.connectionStatus !== 'connected' || f.historyStatus === 'error') return;
    if (!turn || turn.acceptance !== 'durable' || scope.restoredResumed || turnHasEnded(turn)) return;
    dispatch({ type: 'pending-restored', user: turn.user, assistant: turn.assistant });
    scope.restoredResumed = true;
    void runTurn(turn.payload.message, turn.payload.anonymous, turn);
  }

  // ---- running a turn -----------------------------------------------------------------------

  /** Carries out one step's row changes and effects; the turn is live when this is called. */
  function apply(turn: ActiveTurn, step: TurnStep): void {
    const { progress } = step;
    for (const action of step.actions) dispatch(action);
    for (const effect of step.effects) {
      switch (effect.type) {
        case 'save':
          scope.pendingTurns.set(progress.turn.user.id, progress.turn);
          savePendingTurn(progress.turn, services.now());
          break;
        case 'forget': {
          const record = progress.turn;
          scope.pendingTurns.delete(record.user.id);
          if (scope.restored?.user.id === record.user.id) scope.restored = undefined;
          removePendingTurn(
            record.submissionId,
            record.recoveryNamespace || undefined,
            record.reference?.runId,
          );
          break;
        }
        case 'clear-waiting-timers':
          turn.clearTimers('waiting');
          break;
        case 'start-waiting-timer':
          turn.startTimer('waiting', WAITING_DELAY_MS, () => {
            if (isLive(turn) && scope.busy)
              dispatch({ type: 'turn-status', userId: turn.turnId, state: 'waiting' });
          });
          break;
        case 'enter-usage-thread': {
          const usage = fields().sessionUsage;
          if (!usage || usage.threadId !== effect.threadId) {
            store.update({ sessionUsage: emptySessionUsage(effect.threadId) });
          }
          break;
        }
        case 'add-reply-usage':
          store.update({
            sessionUsage: addReplyUsage(fields().sessionUsage, effect.threadId, effect.usage, effect.calls),
          });
          break;
        case 'reconcile-usage':
          turn.startTimer('usage-reconciliation', USAGE_RECONCILIATION_DELAY_MS, async () => {
            try {
              const usage = await services.fetchSessionUsage(effect.threadId);
              if (isLive(turn)) store.update({ sessionUsage: usage });
            } catch {
              // The locally added figure stays until the next answer.
            }
          });
          break;
        case 'assign-thread':
          if (effect.anonymous) scope.incognitoThreadId = effect.threadId;
          else scope.threadId = effect.threadId;
          break;
        case 'report-accepted':
          options.onTurnAccepted?.(effect.threadId);
          break;
        case 'report-run-state':
          options.onRunState?.(effect.threadId, effect.state);
          break;
        case 'report-complete':
          options.onTurnComplete?.(effect.threadId);
          break;
      }
    }
  }

  /** A new turn, or one to run again (retried or resumed), as the record its attempt starts from. */
  function turnToRun(text: string, anonymous: boolean, resumed: PendingTurn | undefined, now: number) {
    if (resumed) return resumed;
    const trimmed = text.trim();
    const userId = newMessageId(now);
    const payloadThread = anonymous ? scope.incognitoThreadId : scope.threadId;
    return newPendingTurn({
      namespace,
      conversationKey,
      identity: newSubmissionIdentity(),
      payload: { message: trimmed, model: fields().selectedModelId, threadId: payloadThread, anonymous },
      user: { id: userId, role: 'user', content: trimmed, delivery: { state: 'sending' } },
      assistant: assistantPlaceholder(newMessageId(now), userId),
      updatedAt: now,
    });
  }

  async function runTurn(
    text: string,
    anonymousRequested: boolean,
    resumed?: PendingTurn,
  ): Promise<TurnResult> {
    const blank = text.trim() === '';
    if (scope.busy || blank) return { completed: false, preserveDraft: !blank };
    const snapshot = snapshotForThisSession();
    if (!snapshot) return REFUSED;
    const stamp = authStampOf(snapshot);
    if (resumed && resumed.recoveryNamespace !== namespace) return REFUSED;
    if (!stampHolds(stamp)) return REFUSED;

    const anonymous = resumed ? resumed.payload.anonymous : anonymousRequested && !saved;
    const record = turnToRun(text, anonymous, resumed, services.now());
    const previous = active;
    const turn = new ActiveTurn(record.user.id, stamp, (idle) => retire(idle));
    active = turn;
    if (previous) retire(previous);
    if (!isLive(turn)) {
      retire(turn);
      return REFUSED;
    }
    scope.busy = true;
    store.update({ isStreaming: true });
    if (!resumed && !scope.titleSet) {
      scope.titleSet = true;
      store.update({ sessionTitle: deriveTitle(record.payload.message) });
    }

    const begun = beginTurn(record, { stamp, model: fields().selectedModelId, isNew: !resumed });
    for (const action of begun.actions) dispatch(action);
    // From here on the turn record holds its rows as the list shows them.
    let progress: TurnProgress = {
      ...begun.progress,
      turn: { ...record, ...rowsOfTurn(fields().messages, record) },
    };
    apply(turn, { progress, actions: [], effects: begun.effects });

    if (progress.turn.acceptance === 'durable') turn.runId = progress.turn.reference?.runId;
    let ending: TurnEnding = { kind: 'ended' };
    try {
      const events = adapter.events({
        payload: progress.turn.payload,
        idempotencyKey: progress.turn.idempotencyKey,
        ...(progress.turn.acceptance === 'durable' && progress.turn.reference
          ? { reference: progress.turn.reference }
          : {}),
        auth: stamp,
        signal: turn.readSignal,
      });
      for await (const event of events) {
        if (!isLive(turn)) break;
        if (turn.stopRequested && !progress.stopRequested) progress = { ...progress, stopRequested: true };
        const step = stepTurn(progress, event, services.now());
        progress = step.progress;
        apply(turn, step);
        if (event.type === 'accepted') {
          const durable = event.reference.durability === 'durable';
          turn.runId = durable ? event.reference.runId : undefined;
          if (turn.stopRequested) stopOnceKnown(turn, progress.turn.payload.anonymous);
        }
        if (step.stop) break;
      }
    } catch (error) {
      ending = { kind: 'error', error };
    }
    // A stop carried out here ends the reading; what streamed stays as the finished reply.
    if (turn.stopRequested && turn.readSignal.aborted && !turn.signal.aborted) {
      progress = stopTurnHere(progress);
      ending = { kind: 'ended' };
    }

    const live = isLive(turn);
    if (live) {
      const ended = endTurn(progress, ending);
      progress = ended.progress;
      apply(turn, ended);
      turn.clearTimers('waiting');
      turn.settled = true;
      scope.busy = false;
      store.update({ isStreaming: false });
      if (!turn.hasTimers) retire(turn);
    }
    return { completed: live && progress.completed && !progress.failure, preserveDraft: !live };
  }

  // ---- stopping a reply ---------------------------------------------------------------------

  /** Cancels the turn's run on the service; its stream then ends the turn with what streamed. */
  async function cancelOnService(turn: ActiveTurn, runId: string): Promise<void> {
    try {
      await services.cancelRun(runId);
    } catch {
      // The service could not be asked: stop reading here, so the stop is never without effect.
      if (isLive(turn)) turn.stopReading();
    }
  }

  function stopOnceKnown(turn: ActiveTurn, anonymous: boolean): void {
    if (turn.runId !== undefined && !anonymous) void cancelOnService(turn, turn.runId);
    else turn.stopReading();
  }

  function stopTurn(): void {
    const turn = active;
    if (!turn || !scope.busy || turn.settled || turn.stopRequested || !isLive(turn)) return;
    turn.stopRequested = true;
    // A turn not yet accepted is stopped as soon as the service names its run.
    if (turn.runId !== undefined) void cancelOnService(turn, turn.runId);
  }

  // ---- the remaining operations -------------------------------------------------------------

  function sendMessage(text: string, sendOptions: { anonymous?: boolean } = {}): Promise<TurnResult> {
    return runTurn(text, sendOptions.anonymous === true);
  }

  function retryTurn(userRowId: string): Promise<TurnResult> {
    const pending = scope.pendingTurns.get(userRowId);
    if (pending) return runTurn(pending.payload.message, pending.payload.anonymous, pending);
    const messages = fields().messages;
    const user = messages.find((m): m is UserMessage => m.role === 'user' && m.id === userRowId);
    const assistant = messages.find(
      (m): m is AssistantMessage => m.role === 'assistant' && m.replyToId === userRowId,
    );
    if (!user || !assistant) return Promise.resolve({ completed: false, preserveDraft: false });
    const record = newPendingTurn({
      namespace,
      conversationKey,
      identity: newSubmissionIdentity(),
      payload: {
        message: user.content,
        model: fields().selectedModelId,
        threadId: scope.threadId,
        anonymous: false,
      },
      user,
      assistant,
      updatedAt: services.now(),
    });
    return runTurn(user.content, false, record);
  }

  async function endAnonymousSession(): Promise<void> {
    const id = scope.incognitoThreadId;
    scope.incognitoThreadId = undefined;
    if (id !== undefined) await services.deleteSession(id);
  }

  function updateSession(session: { authenticated: boolean; authGeneration?: number }): void {
    authenticated = session.authenticated;
    if (session.authGeneration === authGeneration) return;
    authGeneration = session.authGeneration;
    if (active && active.stamp.generation !== authGeneration) retire(active);
    scope = freshScope();
    dispatch({ type: 'auth-reset' });
    store.update(unconnectedFields('connecting', 'idle'));
  }

  function close(): void {
    closed = true;
    if (active) retire(active);
    scope.restoredResumed = false;
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    connect,
    sendMessage,
    retryTurn,
    stopTurn,
    setSelectedModelId: (modelId) => store.update({ selectedModelId: modelId }),
    endAnonymousSession,
    activeAnonymousThreadId: () => scope.incognitoThreadId,
    updateSession,
    close,
  };
}
