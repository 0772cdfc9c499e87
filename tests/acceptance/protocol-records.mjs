// The records, frames and error bodies of the service's protocol as the app reads them.
import { all, check, exactKeys, exactly, nonEmpty, oneOf, report, typeOk } from './shape-check.mjs';

// ---- records the app reads -----------------------------------------------------------------------
export const usageRecord = {
  input: 'number',
  output: 'number',
  cacheRead: 'number?',
  cacheWrite: 'number?',
  costUsd: 'number?',
};
export const RUN_STATES = [
  'queued',
  'running',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
  'paused',
  'succeeded',
  'failed',
  'cancelled',
];
export const REASONS = [
  'accepted',
  'execution_started',
  'queued_behind_run',
  'consumer_unavailable',
  'waiting_for_device',
  'waiting_for_approval',
  'waiting_for_input',
  'provider_unavailable',
  'authorization_needed',
  'lease_expired',
  'model_error',
  'harness_invariant_failure',
  'process_interrupted',
  'user_paused',
  'user_resumed',
  'user_cancelled',
  'execution_completed',
  'authorization_confirmed',
];
export const categoryOf = (state) => (state?.startsWith('waiting_for_') ? 'waiting' : state);

export const chatEvents = {
  session: { threadId: 'string', model: 'string' },
  tool_use_start: all(
    { callId: 'string', name: 'string' },
    (v, p) => 'input' in v || report(p, 'lacks input'),
  ),
  tool_use_end: { callId: 'string', resultPreview: 'string', durationMs: 'number', resultBytes: 'number' },
  token: { delta: 'string' },
  step_usage: { step: 'safe', usage: usageRecord, cumulative: usageRecord },
  quota_notice: { level: oneOf('info', 'warning'), message: 'string', degraded: 'boolean' },
  done: {
    threadId: 'string',
    model: 'string',
    usage: usageRecord,
    turn: { user: 'safe', assistant: 'safe' },
  },
  error: { message: 'string' },
};
export const chatEvent = (value, path) => {
  const shape = chatEvents[value?.type];
  if (!shape) return report(path, `is an unknown chat event ${JSON.stringify(value?.type)}`);
  check(value, shape, path);
};

export const stateChange = all(
  exactKeys(['from', 'state', 'stateCategory', 'reasonCode'], ['controlRequestId']),
  {
    from: oneOf(...RUN_STATES),
    state: oneOf(...RUN_STATES),
    reasonCode: oneOf(...REASONS),
    controlRequestId: 'string?',
  },
  (v, p) =>
    v.stateCategory === categoryOf(v.state) ||
    report(p, `stateCategory ${v.stateCategory} does not fit ${v.state}`),
);

export function runFrame(frame, path, runId, threadId) {
  const lineage = { runId: exactly(runId), threadId: exactly(threadId) };
  if (frame.type === 'heartbeat')
    return check(
      frame,
      all(exactKeys(['type', 'runId', 'threadId', 'afterSeq']), lineage, { afterSeq: 'safe' }),
      path,
    );
  const envelope = {
    seq: (v, p) => (Number.isSafeInteger(v) && v > 0) || report(p, 'should be a safe integer > 0'),
    data: 'object',
  };
  if (frame.type?.startsWith('run.')) {
    check(
      frame,
      all(
        exactKeys([
          'type',
          'runId',
          'threadId',
          'seq',
          'schemaVersion',
          'idempotencyKey',
          'data',
          'createdAt',
        ]),
        lineage,
        envelope,
        { schemaVersion: exactly(1), idempotencyKey: 'string?', createdAt: 'datetime' },
      ),
      path,
    );
    if (frame.type === 'run.accepted') {
      check(
        frame.data,
        all(
          exactKeys(['runId', 'threadId', 'messageSeq', 'turnOrder', 'state', 'stateCategory', 'reasonCode']),
          lineage,
          {
            messageSeq: 'safe',
            turnOrder: 'safe',
            state: exactly('queued'),
            stateCategory: exactly('queued'),
            reasonCode: exactly('accepted'),
          },
        ),
        `${path}.data`,
      );
    } else if (frame.type === 'run.state_changed') {
      check(frame.data, stateChange, `${path}.data`);
    } else report(path, `unknown frame type ${frame.type}`);
    return;
  }
  if (frame.type?.startsWith('chat.')) {
    check(
      frame,
      all(
        exactKeys(
          ['type', 'runId', 'threadId', 'seq', 'data'],
          ['schemaVersion', 'idempotencyKey', 'createdAt'],
        ),
        lineage,
        envelope,
      ),
      path,
    );
    check(frame.data, all(chatEvent, { type: exactly(frame.type.slice(5)) }), `${path}.data`);
    return;
  }
  report(path, `unknown frame type ${JSON.stringify(frame.type)}`);
}

export const accessToken = {
  id: 'string',
  name: 'string',
  token_prefix: 'string',
  last_used_at: 'datetime?',
  revoked_at: 'datetime?',
};
export const device = {
  id: 'string',
  name: 'string',
  custom_name: 'string?',
  install_id: 'string',
  is_primary: 'boolean',
  model: 'string?',
  platform: 'string?',
  last_seen_at: 'datetime?',
};
export const modelKey = { provider: 'string', configured: 'boolean', updatedAt: 'datetime?' };
export const minedRule = {
  id: 'string',
  rule: 'string',
  occurrences: 'integer',
  reason: 'string?',
  quote: 'string?',
};
export const enforcedRule = { rule: 'string', reason: 'string?', source: 'string?' };
export const rulesSnapshot = {
  rules: [minedRule],
  emerging: [minedRule],
  enforced: [enforcedRule],
  mining: 'boolean',
};
export const profile = {
  ready: 'boolean',
  stats: {
    conversations: 'integer',
    digested: 'integer',
    entities: 'integer',
    sources: [{ source: 'string', count: 'integer' }],
  },
  entities: [{ name: 'string', description: 'string?' }],
};
export const usageFigures = {
  costUsd: 'number',
  calls: 'integer',
  inputTokens: 'integer',
  outputTokens: 'integer',
  cacheReadTokens: 'integer',
  cacheWriteTokens: 'integer',
};
export const usageRow = { key: 'string', ...usageFigures, chargeableCostUsd: 'number' };
export const usageReport = {
  bucket: oneOf('hour', 'day', 'month'),
  periodStart: 'datetime',
  periodEnd: 'datetime',
  timeline: [
    {
      key: 'string',
      start: 'datetime',
      ...usageFigures,
      tavrinCostUsd: 'number',
      chargeableCostUsd: 'number',
    },
  ],
  total: { ...usageFigures, tavrinCostUsd: 'number' },
  byWorkload: [usageRow],
  bySubsystem: [usageRow],
  bySource: [usageRow],
  byModel: [usageRow],
  byProvider: [usageRow],
  recent: [
    {
      id: 'string',
      subsystem: 'string',
      source: 'string?',
      workload: 'string',
      occurredAt: 'datetime',
      model: 'string',
      inputTokens: 'integer',
      outputTokens: 'integer',
      cacheReadTokens: 'integer',
      cacheWriteTokens: 'integer',
      billable: 'boolean',
      chargeable: 'boolean',
      costUsd: 'number',
    },
  ],
};
export const plan = { id: 'string', name: 'string', priceUsd: 'number', blurb: 'string' };
export const billingSummary = {
  plan: { ...plan, overageUsdPerCredit: 'number?' },
  subscription: {
    status: 'string',
    cancelAtPeriodEnd: 'boolean',
    currentPeriodEnd: 'datetime?',
    hasBillingAccount: 'boolean',
  },
  usage: {
    usedUsd: 'number',
    limitUsd: 'number',
    periodEnd: 'datetime',
    fraction: 'number',
    state: oneOf('ok', 'warn', 'over', 'overage'),
    overageUsd: 'number',
    calls: 'integer',
    cacheHitRate: 'number',
    byModel: [{ model: 'string', calls: 'integer', costUsd: 'number' }],
  },
  softCapCredits: 'integer?',
  configured: 'boolean',
  catalog: [{ ...plan, includedCredits: 'number', purchasable: 'boolean' }],
};
export const notification = {
  id: 'string',
  kind: 'string',
  title: 'string',
  body: 'string?',
  chatThreadId: 'string?',
};
export const workStatus = {
  status: 'string',
  task: (v, p) => v === undefined || check(v, { identifier: 'string', title: 'string' }, p),
  phase: 'string?',
  usage: (v, p) =>
    v === undefined ||
    check(
      v,
      { input: 'number', output: 'number', cacheRead: 'number', cacheWrite: 'number', costUsd: 'number' },
      p,
    ),
  durationMs: 'number?',
  prUrls: (v, p) => v === undefined || check(v, ['string'], p),
  steerer: (v, p) => v === undefined || check(v, { approve: 'boolean', summary: 'string' }, p),
  error: 'string?',
};
export const traceEvent = { actor: 'string?', title: 'string', body: 'string?' };

/** A failure the chat, run and work paths read: a code and a message, nested or flat. */
export const codedError = (value, path) => {
  const nested = typeOk('object', value?.error) ? value.error : null;
  const code = typeof value?.code === 'string' ? value.code : nested?.code;
  const message = typeof value?.error === 'string' ? value.error : (value?.message ?? nested?.message);
  if (typeof code !== 'string' || code === '') report(path, `has no error code: ${JSON.stringify(value)}`);
  if (typeof message !== 'string' || message === '')
    report(path, `has no error message: ${JSON.stringify(value)}`);
};
/** A failure a panel shows as it is: a text `error`. */
export const textError = { error: nonEmpty };
