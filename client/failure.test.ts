import { describe, expect, it } from 'vitest';
import { ApiClientError } from './errors';
import {
  deliveryStatusFor,
  isTransportFailure,
  presentFailure,
  presentStartupFailure,
  unreachablePresentation,
  type FailureContext,
  type FailurePresentation,
} from './failure';

const api = (status: number | undefined, code?: string, message = 'failed') =>
  new ApiClientError(message, { status, code });

const chat = (
  operation: FailureContext['operation'],
  acceptance?: FailureContext['acceptance'],
): FailureContext => (acceptance ? { scope: 'chat', operation, acceptance } : { scope: 'chat', operation });
const work = (operation: FailureContext['operation']): FailureContext => ({ scope: 'work', operation });

type Expected = Pick<FailurePresentation, 'kind' | 'whatHappened' | 'retryable'> & { actionLabel?: string };

const SAFETY = {
  kind: 'safety-conflict',
  whatHappened: 'This retry does not match the original accepted submission.',
  retryable: false,
} as const;
const UNAUTHORIZED = {
  kind: 'unauthorized',
  whatHappened: 'Tavrin could not verify your session.',
  retryable: false,
} as const;
const GONE = {
  kind: 'failed',
  whatHappened: 'This accepted response can no longer be found.',
  retryable: false,
} as const;
const REPLAY_CONFLICT = {
  kind: 'safety-conflict',
  whatHappened: 'Tavrin stopped replay because the accepted run identity conflicted.',
  retryable: false,
} as const;
const BUSY = {
  kind: 'busy',
  whatHappened: 'This conversation is already handling another reply.',
  retryable: true,
  actionLabel: 'Try again',
} as const;
const NO_INTERRUPT = {
  kind: 'retryable',
  whatHappened: 'Tavrin could not interrupt this work.',
  retryable: true,
  actionLabel: 'Refresh status',
} as const;
const unavailable = (whatHappened: string) =>
  ({ kind: 'unavailable', whatHappened, retryable: true, actionLabel: 'Retry' }) as const;
const PROVIDER = unavailable('The response provider is unavailable.');
const RETRY_CHAT = {
  kind: 'retryable',
  whatHappened: 'Tavrin could not complete this reply right now.',
  retryable: true,
  actionLabel: 'Try again',
} as const;
const RETRY_WORK = {
  kind: 'retryable',
  whatHappened: 'The work request could not be completed right now.',
  retryable: true,
  actionLabel: 'Try again',
} as const;
const DISCONNECTED_CHAT = {
  kind: 'disconnected',
  whatHappened: 'The response connection ended before completion was confirmed.',
  retryable: true,
  actionLabel: 'Try again',
} as const;
const DISCONNECTED_WORK = {
  kind: 'disconnected',
  whatHappened: 'The live work connection ended.',
  retryable: true,
  actionLabel: 'Reconnect',
} as const;
const FAILED_CHAT = {
  kind: 'failed',
  whatHappened: 'Tavrin could not complete this reply.',
  retryable: true,
  actionLabel: 'Try again',
} as const;
const FAILED_WORK = { kind: 'failed', whatHappened: 'The work request failed.', retryable: false } as const;

describe('presentFailure', () => {
  const cases: [string, unknown, FailureContext, Expected][] = [
    // 1: safety conflicts come before everything else
    ['generation conflict with a 401', api(401, 'AUTH_GENERATION_SAFETY_CONFLICT'), chat('connect'), SAFETY],
    ['idempotency conflict on submit', api(409, 'idempotency_conflict'), chat('submit-turn'), SAFETY],
    [
      'origin conflict without status',
      api(undefined, 'AUTH_ORIGIN_SAFETY_CONFLICT'),
      work('read-work'),
      SAFETY,
    ],
    // 2
    ['401', api(401, 'unauthorized'), chat('load-history'), UNAUTHORIZED],
    ['403 on work', api(403), work('stream-work'), UNAUTHORIZED],
    ['plain "Not authenticated"', new Error('Not authenticated'), chat('load-recents'), UNAUTHORIZED],
    // AUTH_SESSION_MISSING holds none of the telling words, so it ends as a plain failure.
    ['missing session code', api(undefined, 'AUTH_SESSION_MISSING'), chat('submit-turn'), FAILED_CHAT],
    ['authentication in the code', api(400, 'authentication_required'), chat('stream-turn'), UNAUTHORIZED],
    // 3 and 4: durable replay
    ['404 on a durable replay', api(404, 'HTTP_404'), chat('stream-turn', 'accepted-durable'), GONE],
    [
      'not_found code on a durable replay',
      api(400, 'run_not_found'),
      chat('stream-turn', 'accepted-durable'),
      GONE,
    ],
    [
      '404 on a replay not yet accepted',
      api(404, 'HTTP_404'),
      chat('stream-turn', 'not-accepted'),
      FAILED_CHAT,
    ],
    ['404 on a replay of unknown acceptance', api(404, 'HTTP_404'), chat('stream-turn'), FAILED_CHAT],
    [
      '409 on a durable replay',
      api(409, 'run_in_progress'),
      chat('stream-turn', 'accepted-durable'),
      REPLAY_CONFLICT,
    ],
    // 5 and 6
    ['409 on submit', api(409, 'run_in_progress'), chat('submit-turn', 'not-accepted'), BUSY],
    ['409 on interrupt', api(409, 'HTTP_409'), work('interrupt-work'), NO_INTERRUPT],
    ['409 elsewhere', api(409, 'HTTP_409'), chat('load-history'), FAILED_CHAT],
    // 7
    [
      '503 on the conversation list',
      api(503),
      chat('load-recents'),
      unavailable('Saved conversations are unavailable.'),
    ],
    ['502 on work', api(502), work('read-work'), unavailable('Live work information is unavailable.')],
    [
      '404 on the work stream',
      api(404),
      work('stream-work'),
      unavailable('Live work information is unavailable.'),
    ],
    ['504 on a turn', api(504), chat('stream-turn', 'accepted-durable'), PROVIDER],
    [
      'provider text',
      new Error('The model provider is unavailable right now.'),
      chat('stream-turn'),
      PROVIDER,
    ],
    ['no response body', new Error('No response body'), chat('submit-turn'), PROVIDER],
    ['unreachable', api(undefined, 'API_UNREACHABLE', 'offline'), chat('connect', 'not-accepted'), PROVIDER],
    // 8
    ['429', api(429), chat('submit-turn'), RETRY_CHAT],
    ['500 on work', api(500), work('read-work'), RETRY_WORK],
    ['408', api(408), chat('load-history'), RETRY_CHAT],
    ['rate limit text', new Error('Rate limit reached'), chat('stream-turn'), RETRY_CHAT],
    [
      'a request timeout, whatever its engine calls it',
      new DOMException('signal timed out', 'TimeoutError'),
      chat('stream-turn'),
      RETRY_CHAT,
    ],
    [
      'browser timeout',
      new DOMException('The operation was aborted due to timeout', 'TimeoutError'),
      chat('load-history'),
      RETRY_CHAT,
    ],
    ['temporary text', new Error('Temporarily overloaded'), work('read-work'), RETRY_WORK],
    // 9
    [
      'connection ended',
      new Error('Connection ended before completion'),
      chat('stream-turn'),
      DISCONNECTED_CHAT,
    ],
    ['Failed to fetch', new TypeError('Failed to fetch'), chat('submit-turn'), DISCONNECTED_CHAT],
    ['any error on the work stream', new Error('boom'), work('stream-work'), DISCONNECTED_WORK],
    ['network text on work', new Error('network down'), work('read-work'), DISCONNECTED_WORK],
    [
      'connection text but a status',
      api(400, 'HTTP_400', 'connection refused by rule'),
      chat('stream-turn'),
      FAILED_CHAT,
    ],
    // 10
    ['400 with nothing telling, chat', api(400, 'HTTP_400', 'bad'), chat('submit-turn'), FAILED_CHAT],
    ['400 with nothing telling, work', api(400, 'HTTP_400', 'bad'), work('read-work'), FAILED_WORK],
    ['a thrown text', 'weird', chat('connect'), FAILED_CHAT],
  ];

  it.each(cases)('%s', (_name, error, context, expected) => {
    const presentation = presentFailure(error, context);
    expect(presentation).toMatchObject(expected);
    if (!('actionLabel' in expected)) expect(presentation.actionLabel).toBeUndefined();
  });

  it('carries the diagnostics of the error', () => {
    const error = new ApiClientError('Service busy', { status: 503, code: 'HTTP_503', requestId: 'req-9' });
    expect(presentFailure(error, chat('stream-turn')).diagnostics).toStrictEqual({
      requestId: 'req-9',
      rawCode: 'HTTP_503',
      status: 503,
      rawMessage: 'Service busy',
    });
  });
});

describe('unreachablePresentation', () => {
  it('is the provider-unavailable presentation of an offline probe', () => {
    expect(unreachablePresentation()).toStrictEqual({
      ...PROVIDER,
      nextStep: "Tavrin can't reach its service. Check your internet connection, then choose Retry.",
      diagnostics: { rawCode: 'API_UNREACHABLE', rawMessage: 'offline' },
    });
  });
});

describe('presentStartupFailure', () => {
  // However the browser words a request that got no answer, start-up says the service is out of
  // reach and offers Retry; answers from the service keep their own presentation.
  it.each([
    ['Failed to fetch', new TypeError('Failed to fetch'), 'unavailable'],
    [
      'NetworkError when attempting to fetch resource.',
      new TypeError('NetworkError when attempting to fetch resource.'),
      'unavailable',
    ],
    ['Load failed', new TypeError('Load failed'), 'unavailable'],
    ['a timeout', Object.assign(new Error('signal timed out'), { name: 'TimeoutError' }), 'unavailable'],
    ['a 500 answer', api(500, 'HTTP_500'), 'retryable'],
    ['a 401 answer', api(401, 'HTTP_401'), 'unauthorized'],
    ['an answer with connection words', api(400, 'HTTP_400', 'connection refused by rule'), 'failed'],
  ])('%s', (_name, error, kind) => {
    const presentation = presentStartupFailure(error);
    expect(presentation.kind).toBe(kind);
    expect(presentation.whatHappened).not.toContain('connection ended');
    expect(presentation.nextStep).toMatch(/\.$/);
    if (kind === 'unavailable')
      expect(presentation).toMatchObject({ ...PROVIDER, diagnostics: { rawCode: 'API_UNREACHABLE' } });
  });
});

describe('what to do next', () => {
  it.each([
    [
      new TypeError('Failed to fetch'),
      chat('submit-turn', 'not-accepted'),
      /^Your message was not sent\. Check your internet connection, then choose Try again\.$/,
    ],
    [
      new TypeError('Failed to fetch'),
      chat('stream-turn', 'accepted-durable'),
      /^Check your internet connection, then choose Try again\.$/,
    ],
    [api(401, 'HTTP_401'), chat('connect'), /^Sign in again/],
    [api(409, 'HTTP_409'), chat('submit-turn'), /^Wait for the current reply to finish/],
    [api(429, 'HTTP_429'), work('read-work'), /^Wait a moment, then choose Try again\.$/],
    [new Error('boom'), work('stream-work'), /then choose Reconnect\.$/],
  ] as const)('%s in %o', (error, context, step) => {
    const presentation = presentFailure(error, context);
    expect(presentation.nextStep).toMatch(step);
    // The step names the very action the block offers.
    if (presentation.actionLabel && /choose/.test(presentation.nextStep ?? ''))
      expect(presentation.nextStep).toContain(`choose ${presentation.actionLabel}`);
  });

  it('adds nothing where the work failed for its own reason', () => {
    expect(
      presentFailure(api(400, 'WORK_FAILED', 'tests failed'), work('read-work')).nextStep,
    ).toBeUndefined();
  });
});

describe('isTransportFailure', () => {
  it.each([
    [new TypeError('Failed to fetch'), true],
    [new ApiClientError('offline', { code: 'API_UNREACHABLE' }), true],
    [new ApiClientError('Service unavailable', { status: 503, code: 'HTTP_503' }), false],
    [new Error('Not authenticated'), false],
    [new Error('Message is too long'), false],
    ['Failed to fetch', false],
  ])('%o is %s', (error, expected) => {
    expect(isTransportFailure(error)).toBe(expected);
  });
});

describe('deliveryStatusFor', () => {
  it.each([
    [PROVIDER, 'unavailable'],
    [RETRY_CHAT, 'retryable'],
    [FAILED_CHAT, 'retryable'],
    [GONE, 'failed'],
    [SAFETY, 'failed'],
  ] as const)('%o gives %s', (presentation, status) => {
    expect(deliveryStatusFor({ ...presentation, diagnostics: { rawMessage: '' } })).toBe(status);
  });
});
