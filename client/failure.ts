import { ApiClientError, errorDiagnostics, type FailureDiagnostics } from './errors';

export type FailureKind =
  'safety-conflict' | 'unauthorized' | 'failed' | 'busy' | 'retryable' | 'unavailable' | 'disconnected';

export type FailureScope = 'chat' | 'work';
export type FailureOperation =
  | 'connect'
  | 'load-history'
  | 'load-recents'
  | 'submit-turn'
  | 'stream-turn'
  | 'stream-work'
  | 'interrupt-work'
  | 'read-work';
export type Acceptance = 'not-accepted' | 'accepted-transient' | 'accepted-durable' | 'unknown';

export interface FailureContext {
  scope: FailureScope;
  operation: FailureOperation;
  acceptance?: Acceptance;
}

/** The only form in which views show a failure. */
export interface FailurePresentation {
  kind: FailureKind;
  whatHappened: string;
  retryable: boolean;
  actionLabel?: string;
  /** What the user can do about it, in a sentence; shown under what happened. */
  nextStep?: string;
  diagnostics: FailureDiagnostics;
}

type Outcome = Omit<FailurePresentation, 'diagnostics' | 'nextStep'>;

const CHECK_CONNECTION = 'Check your internet connection';

/**
 * A failure of the transport itself: the request never got an answer (the service is down or out of
 * reach, the network is gone, the request ran out of time). Browsers word it differently ("Failed to
 * fetch", "NetworkError when attempting to fetch resource.", "Load failed"), but all reject the fetch
 * with a TypeError or a timeout, and no HTTP status.
 */
export function isTransportFailure(error: unknown): boolean {
  if (error instanceof ApiClientError) {
    if (error.status !== undefined) return false;
    return (
      error.code === 'API_UNREACHABLE' ||
      error.code?.toLowerCase() === 'timeout' ||
      /fetch|network|offline|unreachable/i.test(error.message)
    );
  }
  if (!(error instanceof Error)) return false;
  return (
    error instanceof TypeError ||
    error.name === 'TimeoutError' ||
    error.name === 'NetworkError' ||
    /failed to fetch|networkerror|load failed|network request failed/i.test(error.message)
  );
}

/** The sentence that tells the user what to do, by kind and by what was being done. */
function nextStepFor(outcome: Outcome, context: FailureContext): string | undefined {
  const { scope, operation } = context;
  switch (outcome.kind) {
    case 'unauthorized':
      return 'Sign in again to continue.';
    case 'safety-conflict':
      return 'Send it as a new message instead of retrying this one.';
    case 'busy':
      return 'Wait for the current reply to finish, then choose Try again.';
    case 'unavailable':
      if (operation === 'connect')
        return `Tavrin can't reach its service. ${CHECK_CONNECTION}, then choose Retry.`;
      return scope === 'work' || operation === 'load-recents'
        ? `${CHECK_CONNECTION}, then choose Retry.`
        : 'Wait a moment, then choose Retry.';
    case 'retryable':
      return `Wait a moment, then choose ${outcome.actionLabel ?? 'Try again'}.`;
    case 'disconnected':
      if (scope === 'work') return `${CHECK_CONNECTION}, then choose Reconnect.`;
      return context.acceptance === 'not-accepted'
        ? `Your message was not sent. ${CHECK_CONNECTION}, then choose Try again.`
        : `${CHECK_CONNECTION}, then choose Try again.`;
    case 'failed':
      return outcome.retryable
        ? 'Choose Try again. If it keeps failing, send feedback (the button at the foot of the sidebar) with the details below.'
        : undefined;
  }
}

function outcome(kind: FailureKind, whatHappened: string, actionLabel?: string): Outcome {
  return actionLabel === undefined
    ? { kind, whatHappened, retryable: false }
    : { kind, whatHappened, retryable: true, actionLabel };
}

/** The rules, in order; the first that matches decides. */
function classify(
  status: number | undefined,
  message: string,
  code: string | undefined,
  context: FailureContext,
): Outcome {
  const { scope, operation } = context;
  const acceptance = context.acceptance ?? 'unknown';
  const codeHas = (...parts: string[]) => code !== undefined && parts.some((part) => code.includes(part));
  const messageHas = (...parts: string[]) => parts.some((part) => message.includes(part));
  const durableReplay = operation === 'stream-turn' && acceptance === 'accepted-durable';

  if (code === 'idempotency_conflict' || codeHas('safety_conflict')) {
    return outcome('safety-conflict', 'This retry does not match the original accepted submission.');
  }
  if (
    status === 401 ||
    status === 403 ||
    messageHas('not authenticated') ||
    codeHas('authentication', 'unauthorized', 'forbidden')
  ) {
    return outcome('unauthorized', 'Tavrin could not verify your session.');
  }
  if (durableReplay && (status === 404 || codeHas('not_found'))) {
    return outcome('failed', 'This accepted response can no longer be found.');
  }
  if (durableReplay && status === 409) {
    return outcome('safety-conflict', 'Tavrin stopped replay because the accepted run identity conflicted.');
  }
  if (status === 409 && operation === 'submit-turn') {
    return outcome('busy', 'This conversation is already handling another reply.', 'Try again');
  }
  if (operation === 'interrupt-work' && status === 409) {
    return outcome('retryable', 'Tavrin could not interrupt this work.', 'Refresh status');
  }
  if (
    status === 502 ||
    status === 503 ||
    status === 504 ||
    (operation === 'stream-work' && status === 404) ||
    messageHas('provider', 'offline', 'unavailable', 'no response body')
  ) {
    const whatHappened =
      operation === 'load-recents'
        ? 'Saved conversations are unavailable.'
        : scope === 'work'
          ? 'Live work information is unavailable.'
          : 'The response provider is unavailable.';
    return outcome('unavailable', whatHappened, 'Retry');
  }
  if (
    status === 408 ||
    status === 429 ||
    (status !== undefined && status >= 500) ||
    messageHas('rate limit', 'timeout', 'temporar') ||
    // A request that ran out of time (its message varies by engine: "signal timed out", ...).
    code === 'timeout'
  ) {
    const whatHappened =
      scope === 'work'
        ? 'The work request could not be completed right now.'
        : 'Tavrin could not complete this reply right now.';
    return outcome('retryable', whatHappened, 'Try again');
  }
  if (status === undefined && (operation === 'stream-work' || messageHas('connection', 'network', 'fetch'))) {
    return scope === 'work'
      ? outcome('disconnected', 'The live work connection ended.', 'Reconnect')
      : outcome(
          'disconnected',
          'The response connection ended before completion was confirmed.',
          'Try again',
        );
  }
  return scope === 'work'
    ? outcome('failed', 'The work request failed.')
    : outcome('failed', 'Tavrin could not complete this reply.', 'Try again');
}

/** Reduces any failure to what the user is shown, for the operation and acceptance it happened in. */
export function presentFailure(error: unknown, context: FailureContext): FailurePresentation {
  const diagnostics = errorDiagnostics(error);
  const status = error instanceof ApiClientError ? error.status : undefined;
  const message = (diagnostics.rawMessage ?? '').toLowerCase();
  const code = diagnostics.rawCode?.toLowerCase();
  const outcome = classify(status, message, code, context);
  const nextStep = nextStepFor(outcome, context);
  return nextStep === undefined ? { ...outcome, diagnostics } : { ...outcome, nextStep, diagnostics };
}

/**
 * A failure at start-up: one that never reached the service reads as the service being out of reach
 * (with Retry), not as a reply whose connection ended.
 */
export function presentStartupFailure(error: unknown): FailurePresentation {
  if (isTransportFailure(error)) return unreachablePresentation();
  return presentFailure(error, { scope: 'chat', operation: 'connect', acceptance: 'not-accepted' });
}

/** Shown when the health probe fails at start-up. */
export function unreachablePresentation(): FailurePresentation {
  return presentFailure(new ApiClientError('offline', { code: 'API_UNREACHABLE' }), {
    scope: 'chat',
    operation: 'connect',
    acceptance: 'not-accepted',
  });
}

/** How a failed turn's user row is marked. */
export function deliveryStatusFor(presentation: FailurePresentation): 'unavailable' | 'retryable' | 'failed' {
  if (presentation.kind === 'unavailable') return 'unavailable';
  return presentation.retryable ? 'retryable' : 'failed';
}
