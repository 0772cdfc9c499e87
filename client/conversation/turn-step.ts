import { ApiClientError } from '../errors';
import { presentFailure, type Acceptance, type FailurePresentation } from '../failure';
import { isChatEvent } from '../runs/chat-events';
import { isApiClientErrorLike } from '../runs/retry';
import type { ChatEvent, RunReference, RunState, TurnEvent, UsageRecord } from '../runs/types';
import type { AuthStamp } from '../session/auth';
import {
  appendToken,
  endTool,
  generatingPhaseOf,
  highestTextNumber,
  startTool,
  tokenUsageOf,
} from './blocks';
import type { MessageAction } from './messages';
import { isStrictAuthStamp } from './trust';
import type { ActivityPhase, DeliveryState, MessageBlock, PendingTurn, TokenUsage } from './types';

// One turn as a pure step: every turn event moves a plain progress record forward and says which rows
// change and which effects (saving, timers, callbacks) the conversation has to carry out.

/** The reason a run ends with when its user stopped it. */
const USER_CANCELLED = 'user_cancelled';

const NEEDS_ATTENTION_STATES: readonly RunState[] = [
  'paused',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
];

/** Everything one attempt of a turn knows about its reply so far. */
export interface TurnProgress {
  /** The turn record as saved: acceptance, reference and the two rows as they stand. */
  readonly turn: PendingTurn;
  readonly stamp: AuthStamp;
  /** Whether the turn was already durable when this attempt began. */
  readonly wasDurable: boolean;
  readonly model: string;
  readonly blocks: MessageBlock[];
  readonly generatingPhase?: ActivityPhase;
  readonly textCounter: number;
  readonly pendingStepUsage?: TokenUsage;
  readonly stepCount: number;
  readonly acceptedThisAttempt: boolean;
  readonly streamingShown: boolean;
  readonly reconnectShown: boolean;
  readonly lastRunState?: RunState;
  readonly needsAttention: boolean;
  readonly completed: boolean;
  /** The run ended "failed" or "cancelled": the turn is forgotten, not kept for a reconnect. */
  readonly terminal: boolean;
  /** The user asked this attempt to stop: its run ending cancelled is the reply they chose to keep. */
  readonly stopRequested?: boolean;
  readonly failure?: FailurePresentation;
}

/** What the conversation carries out for a step, in order, while the turn is live. */
export type TurnEffect =
  | { type: 'save' }
  | { type: 'forget' }
  | { type: 'clear-waiting-timers' }
  | { type: 'start-waiting-timer' }
  /** The running cost is kept when it is this thread's, else it restarts from zero for it. */
  | { type: 'enter-usage-thread'; threadId: string }
  | { type: 'add-reply-usage'; threadId: string; usage: UsageRecord; calls: number }
  | { type: 'reconcile-usage'; threadId: string }
  | { type: 'assign-thread'; threadId: string; anonymous: boolean }
  | { type: 'report-accepted'; threadId: string }
  | { type: 'report-run-state'; threadId: string; state: RunState }
  | { type: 'report-complete'; threadId: string };

export interface TurnStep {
  progress: TurnProgress;
  actions: MessageAction[];
  effects: TurnEffect[];
}

export interface TurnEventStep extends TurnStep {
  /** Reading the turn's events stops here. */
  stop: boolean;
}

/** How the adapter's events ended: simply ran out, or an error passed on by the adapter. */
export type TurnEnding = { kind: 'ended' } | { kind: 'error'; error: unknown };

/**
 * The rows a turn starts with and its first progress. Only a reconnect continues the blocks already
 * shown: a resubmitted turn streams its reply from the start, into the emptied row.
 */
export function beginTurn(
  turn: PendingTurn,
  options: { stamp: AuthStamp; model: string; isNew: boolean },
): TurnStep {
  const userId = turn.user.id;
  const assistantId = turn.assistant.id;
  const reconnecting = !options.isNew && turn.acceptance === 'durable' && turn.reference !== undefined;
  const action: MessageAction = options.isNew
    ? { type: 'turn-started', user: turn.user, assistant: turn.assistant }
    : reconnecting
      ? { type: 'turn-reconnect-started', userId, assistantId, reference: turn.reference! }
      : { type: 'turn-retried', userId, assistantId };
  const blocks = reconnecting ? [...turn.assistant.blocks] : [];
  const generatingPhase = reconnecting ? turn.assistant.generatingPhase : undefined;
  return {
    progress: {
      turn,
      stamp: options.stamp,
      wasDurable: turn.acceptance === 'durable',
      model: options.model,
      blocks,
      ...(generatingPhase ? { generatingPhase } : {}),
      textCounter: highestTextNumber(blocks),
      stepCount: 0,
      acceptedThisAttempt: false,
      streamingShown: false,
      reconnectShown: false,
      needsAttention: false,
      completed: false,
      terminal: false,
    },
    actions: [action],
    effects: [{ type: 'save' }],
  };
}

function acceptanceLevel(progress: TurnProgress, otherwise: Acceptance): Acceptance {
  if (progress.turn.acceptance === 'durable') return 'accepted-durable';
  return progress.acceptedThisAttempt ? 'accepted-transient' : otherwise;
}

function failureOf(
  progress: TurnProgress,
  error: unknown,
  otherwise: Acceptance,
  operation: 'stream-turn' | 'submit-turn' = 'stream-turn',
): FailurePresentation {
  return presentFailure(error, {
    scope: 'chat',
    operation,
    acceptance: acceptanceLevel(progress, otherwise),
  });
}

function statusAction(progress: TurnProgress, state: DeliveryState, reference?: RunReference): MessageAction {
  return { type: 'turn-status', userId: progress.turn.user.id, state, ...(reference ? { reference } : {}) };
}

function publishAction(progress: TurnProgress): MessageAction {
  return {
    type: 'assistant-patched',
    assistantId: progress.turn.assistant.id,
    patch: {
      blocks: progress.blocks,
      ...(progress.generatingPhase ? { generatingPhase: progress.generatingPhase } : {}),
    },
  };
}

function withTurn(progress: TurnProgress, change: Partial<PendingTurn>): TurnProgress {
  return { ...progress, turn: { ...progress.turn, ...change } };
}

function threadOf(progress: TurnProgress, reference: RunReference | undefined): string {
  return reference?.threadId ?? progress.turn.payload.threadId ?? '';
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

function stepped(progress: TurnProgress, actions: MessageAction[], effects: TurnEffect[], stop = false) {
  return { progress, actions, effects, stop };
}

/** Applies one turn event to the progress of the turn. */
export function stepTurn(progress: TurnProgress, event: TurnEvent, now: number): TurnEventStep {
  if (!isStrictAuthStamp(event.auth)) {
    const failure = failureOf(
      progress,
      new ApiClientError('Run adapter returned an untrusted authentication identity', {
        code: 'ADAPTER_AUTH_SAFETY_CONFLICT',
      }),
      'not-accepted',
    );
    return stepped({ ...progress, failure }, [], [], true);
  }
  const { stamp } = progress;
  if (event.auth.generation !== stamp.generation || event.auth.sessionIdentity !== stamp.sessionIdentity) {
    return stepped(progress, [], [], true);
  }
  if (progress.completed && (event.type === 'reconnecting' || event.type === 'provider-error')) {
    // The reply's done was applied: losing the stream now only means its final run state is not
    // heard, and the finished reply must not turn into a failure.
    return stepped(progress, [], [], true);
  }
  switch (event.type) {
    case 'accepted':
      return onAccepted(progress, event);
    case 'run-state':
      return onRunState(progress, event);
    case 'heartbeat':
      return onHeartbeat(progress, event);
    case 'reconnecting': {
      const next = withTurn(
        { ...progress, reconnectShown: true },
        {
          acceptance: 'durable',
          reference: event.reference,
        },
      );
      return stepped(
        next,
        [statusAction(next, 'reconnecting', event.reference)],
        [{ type: 'clear-waiting-timers' }, { type: 'save' }],
      );
    }
    case 'provider-error': {
      const error = new ApiClientError(event.message, {
        code: event.code ?? 'PROVIDER_STREAM_ERROR',
        ...(event.requestId !== undefined ? { requestId: event.requestId } : {}),
      });
      return stepped({ ...progress, failure: failureOf(progress, error, 'not-accepted') }, [], [], true);
    }
    case 'activity':
      // Run frames are checked on arrival; an incognito turn's events are not, so the same guard runs
      // here: a kind this client does not know, or a known one missing its fields, changes nothing.
      return onActivity(progress, isChatEvent(event.event) ? event.event : undefined, event.reference, now);
  }
}

function onAccepted(progress: TurnProgress, event: Extract<TurnEvent, { type: 'accepted' }>): TurnEventStep {
  const reference = event.reference;
  const acceptance = reference.durability === 'durable' ? 'durable' : 'transient';
  const next: TurnProgress = withTurn(
    { ...progress, acceptedThisAttempt: true, model: event.model, streamingShown: false },
    {
      acceptance,
      reference,
      user: { ...progress.turn.user, delivery: { state: 'server-accepted', reference } },
    },
  );
  const anonymous = next.turn.payload.anonymous;
  const effects: TurnEffect[] = [
    { type: 'save' },
    { type: 'clear-waiting-timers' },
    { type: 'start-waiting-timer' },
    { type: 'enter-usage-thread', threadId: reference.threadId },
    { type: 'assign-thread', threadId: reference.threadId, anonymous },
  ];
  if (!anonymous && acceptance === 'durable') {
    effects.push({ type: 'report-accepted', threadId: reference.threadId });
    if (!progress.wasDurable) {
      effects.push({ type: 'report-run-state', threadId: reference.threadId, state: 'queued' });
    }
  }
  return stepped(next, [statusAction(next, 'server-accepted', reference)], effects);
}

function onRunState(progress: TurnProgress, event: Extract<TurnEvent, { type: 'run-state' }>): TurnEventStep {
  const base = withTurn(
    { ...progress, reconnectShown: false, lastRunState: event.state },
    { reference: event.reference },
  );
  const effects: TurnEffect[] = [
    { type: 'clear-waiting-timers' },
    { type: 'report-run-state', threadId: threadOf(progress, event.reference), state: event.state },
    { type: 'save' },
  ];
  switch (event.state) {
    case 'queued': {
      const next = { ...base, needsAttention: false, streamingShown: false };
      return stepped(next, [statusAction(next, 'waiting')], effects);
    }
    case 'running': {
      const next = { ...base, needsAttention: false, streamingShown: true };
      return stepped(next, [statusAction(next, 'streaming')], effects);
    }
    case 'succeeded':
      return stepped({ ...base, completed: true }, [], effects, true);
    case 'cancelled':
      if (event.reasonCode === USER_CANCELLED && progress.stopRequested) return stopped(base, effects);
      return stepped(
        { ...base, terminal: true, failure: runEndedPresentation(event.state, event.reasonCode) },
        [],
        effects,
        true,
      );
    case 'failed': {
      const failure = runEndedPresentation(event.state, event.reasonCode);
      return stepped({ ...base, terminal: true, failure }, [], effects, true);
    }
    default: {
      const next = { ...base, needsAttention: true, streamingShown: false };
      return stepped(next, [statusAction(next, 'needs-attention')], effects);
    }
  }
}

/**
 * The user stopped the reply here: it ends as a finished reply with what streamed so far, without the
 * failure block, and its conversation's figures are taken from the service again. A run stopped
 * elsewhere (another window) still shows that it was cancelled.
 */
function stopped(base: TurnProgress, effects: TurnEffect[]): TurnEventStep {
  const progress = recordRows({ ...base, completed: true, terminal: true });
  const threadId = threadOf(base, base.turn.reference);
  if (threadId) {
    effects.push({ type: 'reconcile-usage', threadId });
    if (!base.turn.payload.anonymous) effects.push({ type: 'report-complete', threadId });
  }
  return stepped(progress, [], effects, true);
}

/** A stop carried out without the service (an incognito reply, or a service that could not be asked). */
export function stopTurnHere(progress: TurnProgress): TurnProgress {
  if (progress.completed || progress.failure) return progress;
  return recordRows({ ...progress, completed: true, terminal: true });
}

function onHeartbeat(
  progress: TurnProgress,
  event: Extract<TurnEvent, { type: 'heartbeat' }>,
): TurnEventStep {
  const base = withTurn(progress, { reference: event.reference });
  const effects: TurnEffect[] = [{ type: 'save' }];
  if (!progress.reconnectShown) return stepped(base, [], effects);
  const last = progress.lastRunState;
  if (last === 'running') {
    const next = { ...base, reconnectShown: false, streamingShown: true };
    return stepped(next, [statusAction(next, 'streaming')], effects);
  }
  const state = last && NEEDS_ATTENTION_STATES.includes(last) ? 'needs-attention' : 'waiting';
  const next = { ...base, reconnectShown: false };
  return stepped(next, [statusAction(next, state)], effects);
}

/** Clears the waiting timer and shows streaming once, or again after a reconnect was shown. */
function markStreaming(
  progress: TurnProgress,
  actions: MessageAction[],
  effects: TurnEffect[],
): TurnProgress {
  effects.push({ type: 'clear-waiting-timers' });
  if (progress.streamingShown && !progress.reconnectShown) return progress;
  actions.push(statusAction(progress, 'streaming'));
  return { ...progress, streamingShown: true, reconnectShown: false };
}

function onActivity(
  start: TurnProgress,
  chat: ChatEvent | undefined,
  reference: RunReference | undefined,
  now: number,
): TurnEventStep {
  let progress = reference ? withTurn(start, { reference }) : start;
  const actions: MessageAction[] = [];
  const effects: TurnEffect[] = [];
  switch (chat?.type) {
    case 'step_usage':
      progress = markStreaming(progress, actions, effects);
      progress = {
        ...progress,
        stepCount: progress.stepCount + 1,
        pendingStepUsage: tokenUsageOf(progress.model, chat.usage),
      };
      break;
    case 'tool_use_start': {
      progress = markStreaming(progress, actions, effects);
      const { pendingStepUsage: usage, ...rest } = progress;
      progress = { ...rest, blocks: startTool(progress.blocks, chat, now, usage) };
      actions.push(publishAction(progress));
      break;
    }
    case 'tool_use_end':
      progress = markStreaming(progress, actions, effects);
      progress = { ...progress, blocks: endTool(progress.blocks, chat, now) };
      actions.push(publishAction(progress));
      break;
    case 'token': {
      progress = markStreaming(progress, actions, effects);
      const next = appendToken(progress.blocks, progress.textCounter, chat.delta);
      progress = { ...progress, blocks: next.blocks, textCounter: next.counter };
      actions.push(publishAction(progress));
      break;
    }
    case 'done': {
      if (progress.completed) break;
      progress = { ...progress, completed: true, generatingPhase: generatingPhaseOf(chat, now) };
      actions.push(publishAction(progress));
      const threadId = progress.turn.reference?.threadId ?? chat.threadId;
      effects.push({ type: 'clear-waiting-timers' });
      // A re-attached run may have finished while nobody watched, and then the usage the service
      // answered on reopening already holds it: only the service's own figure is taken.
      if (!progress.wasDurable) {
        effects.push({ type: 'add-reply-usage', threadId, usage: chat.usage, calls: progress.stepCount });
      }
      effects.push({ type: 'reconcile-usage', threadId });
      if (!progress.turn.payload.anonymous) effects.push({ type: 'report-complete', threadId });
      break;
    }
    case 'quota_notice':
      actions.push({
        type: 'assistant-patched',
        assistantId: progress.turn.assistant.id,
        patch: { quotaNotice: { level: chat.level, message: chat.message } },
      });
      break;
    default:
      break;
  }
  effects.push({ type: 'save' });
  return stepped(recordRows(progress), actions, effects);
}

/** The turn record keeps the rows as they stand, so a restored turn shows what was shown. */
function recordRows(progress: TurnProgress): TurnProgress {
  const { turn, completed } = progress;
  const state: DeliveryState = completed
    ? 'completed'
    : progress.streamingShown
      ? 'streaming'
      : 'server-accepted';
  return withTurn(progress, {
    user: { ...turn.user, delivery: { state, ...(turn.reference ? { reference: turn.reference } : {}) } },
    assistant: {
      ...turn.assistant,
      blocks: progress.blocks,
      ...(progress.generatingPhase ? { generatingPhase: progress.generatingPhase } : {}),
      isStreaming: !completed,
    },
  });
}

/** The end of a turn whose events stopped while it was still live: a completed reply or a failure. */
export function endTurn(start: TurnProgress, ending: TurnEnding): TurnStep {
  let progress = start;
  // An error after the reply's done (the stream lost on the way to the final run state) still ends a
  // finished reply: it is completed below like any other.
  if (ending.kind === 'error' && !progress.completed) {
    const error = ending.error;
    const conflict = isApiClientErrorLike(error) && error.status === 409;
    const failure = failureOf(progress, error, 'unknown', conflict ? 'submit-turn' : 'stream-turn');
    const hasStatus = isApiClientErrorLike(error) && error.status !== undefined;
    progress = { ...progress, failure };
    if (progress.turn.acceptance !== 'durable' && !hasStatus)
      progress = withTurn(progress, { acceptance: 'unknown' });
  } else if (!progress.completed && !progress.failure && !progress.terminal && !progress.needsAttention) {
    const failure = failureOf(progress, new Error('Connection ended before completion'), 'unknown');
    progress = { ...progress, failure };
  }

  const { turn, failure } = progress;
  const userId = turn.user.id;
  const assistantId = turn.assistant.id;
  if (failure) {
    const state = deliveryFor(failure);
    const reference = turn.reference ? { reference: turn.reference } : {};
    progress = withTurn(progress, {
      user: { ...turn.user, delivery: { state, ...reference, error: failure } },
      assistant: { ...turn.assistant, blocks: progress.blocks, isStreaming: false, error: failure },
    });
    return {
      progress,
      actions: [{ type: 'turn-failed', userId, assistantId, state, error: failure }],
      effects: [{ type: progress.terminal ? 'forget' : 'save' }],
    };
  }
  if (progress.completed) {
    return {
      progress,
      actions: [
        { type: 'turn-completed', userId, assistantId },
        {
          type: 'assistant-patched',
          assistantId,
          patch: {
            blocks: progress.blocks,
            ...(progress.generatingPhase ? { generatingPhase: progress.generatingPhase } : {}),
            isStreaming: false,
          },
        },
      ],
      effects: [{ type: 'forget' }],
    };
  }
  // A turn that needs attention and simply ended stays pending as it is.
  return { progress, actions: [], effects: [] };
}
