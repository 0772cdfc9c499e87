// An independent client of the local service: walks every route the app uses, in the order a user's
// session would reach them, and checks each answer's status, field names and types, and error bodies
// against the protocol the app is written for. It shares no code with the service or the app's client.
//
// Env: TAVRIN_SERVICE_BIN. Runs with plain Node; prints every mismatch and exits non-zero if any.
import { randomUUID } from 'node:crypto';
import { signInThroughForm, startService } from '../support/service.mjs';
import {
  accessToken,
  billingSummary,
  chatEvent,
  codedError,
  device,
  modelKey,
  notification,
  profile,
  RUN_STATES,
  rulesSnapshot,
  runFrame,
  textError,
  traceEvent,
  usageFigures,
  usageReport,
  workStatus,
} from '../acceptance/protocol-records.mjs';
import { call, dataLines, expect, readStream, session, waitFor } from '../acceptance/protocol-client.mjs';
import { check, exactly, findings, nonEmpty, oneOf, report } from '../acceptance/shape-check.mjs';

// ---- the walk ------------------------------------------------------------------------------------
async function signInAndHealth(service) {
  findings.current = 'health and sign-in';
  await expect('GET', '/health', 200, null, { bearer: '' });
  const redirect = 'http://localhost:4747/callback';
  await expect(
    'GET',
    `/auth/authorize-url?redirect_uri=${encodeURIComponent(redirect)}&state=s1&screen_hint=sign-up`,
    200,
    { url: 'string' },
    { bearer: '' },
  );
  const signedIn = await signInThroughForm(service.origin, 'shapes@example.com');
  check(
    signedIn,
    { accessToken: nonEmpty, refreshToken: 'string?', user: { id: nonEmpty, email: 'string?' } },
    'POST /auth/token',
  );
  session.token = signedIn.accessToken;
  await expect('GET', '/me', 200, { user: { id: nonEmpty } });
  await expect('GET', '/me', 401, codedError, { bearer: 'not-a-token' });
  const refreshed = await expect(
    'POST',
    '/auth/refresh',
    200,
    { accessToken: nonEmpty, refreshToken: 'string?' },
    { bearer: '', body: { refresh_token: signedIn.refreshToken } },
  );
  session.token = refreshed.json?.accessToken ?? session.token;
  await expect('POST', '/auth/refresh', 401, codedError, {
    bearer: '',
    body: { refresh_token: 'no-such-token' },
  });
  await expect('POST', '/auth/token', [400, 401], codedError, { bearer: '', body: { code: 'no-such-code' } });
}

async function modelsAndPreferences() {
  findings.current = 'models and preferences';
  const modelList = {
    models: [{ id: 'string', displayName: 'string', provider: 'string', available: 'boolean' }],
    defaultModelId: 'string',
  };
  await expect('GET', '/models', 200, modelList, { bearer: '' });
  const models = await expect('GET', '/models', 200, modelList);
  if (!models.json?.models?.some((m) => m.id === models.json.defaultModelId))
    report('GET /models', 'defaultModelId is not in the list');
  await expect('GET', '/preferences', 200, { preferences: 'object' });
  const patched = await expect(
    'PATCH',
    '/preferences',
    200,
    { preferences: { anonymousMode: exactly(true) } },
    { body: { preferences: { anonymousMode: true } } },
  );
  void patched;
  await expect(
    'PATCH',
    '/preferences',
    200,
    { preferences: { anonymousMode: exactly(false) } },
    { body: { preferences: { anonymousMode: false } } },
  );
}

/** A durable turn: answers its run and thread ids after reading its events to the end. */
async function durableTurn(message) {
  const key = randomUUID();
  const answer = await expect('POST', '/chat', 200, null, {
    body: { message, model: 'sonnet', anonymous: false },
    headers: { 'Idempotency-Key': key },
  });
  const runId = answer.headers.get('x-run-id');
  const threadId = answer.headers.get('x-thread-id');
  if (!runId || !threadId) report('POST /chat', 'accepted a durable turn without x-run-id and x-thread-id');
  if (answer.headers.get('idempotency-key') !== key) report('POST /chat', 'did not echo the idempotency key');
  const frames = await readStream(`/runs/${encodeURIComponent(runId)}/events?after_seq=0`);
  frames.forEach((frame, i) => runFrame(frame, `run frame ${i} (${frame.type})`, runId, threadId));
  const sequenced = frames.filter((f) => f.type !== 'heartbeat');
  sequenced.forEach(
    (frame, i) =>
      frame.seq === i + 1 || report(`run frame ${frame.type}`, `has seq ${frame.seq}, expected ${i + 1}`),
  );
  const last = sequenced.at(-1);
  if (last?.type !== 'run.state_changed' || !['succeeded', 'failed', 'cancelled'].includes(last.data?.state))
    report('run events', 'did not end with a terminal state change');
  const replay = await readStream(
    `/runs/${encodeURIComponent(runId)}/events?after_seq=${sequenced.length - 2}`,
  );
  if (
    replay
      .filter((f) => f.type !== 'heartbeat')
      .map((f) => f.seq)
      .join() !== `${sequenced.length - 1},${sequenced.length}`
  )
    report('run events', 'after_seq did not replay from the cursor');
  return { runId, threadId, frames };
}

async function chatAndRuns() {
  findings.current = 'chat and runs';
  const turn = await durableTurn('look up my notes and show some markdown code');
  await expect('POST', '/chat', 400, codedError, {
    body: { message: '', model: 'sonnet', anonymous: false },
    headers: { 'Idempotency-Key': randomUUID() },
  });
  await expect('POST', '/chat', 404, codedError, {
    body: { message: 'hi', threadId: 'no-such-thread', anonymous: false },
    headers: { 'Idempotency-Key': randomUUID() },
  });
  const runs = await expect('GET', '/runs?limit=5', 200, {
    runs: [
      {
        id: 'string',
        threadId: 'string',
        state: oneOf(...RUN_STATES),
        idempotencyKey: 'string',
        selectedModel: 'string?',
        requestedModel: 'string?',
        updatedAt: 'datetime',
      },
    ],
  });
  if (!runs.json?.runs?.some((r) => r.id === turn.runId))
    report('GET /runs', 'does not list the run just made');
  await expect('GET', '/runs/no-such-run/events?after_seq=0', 404, codedError);

  // Incognito: the reply streams in the answer itself.
  const incognito = await call('POST', '/chat', {
    body: { message: 'hello incognito', model: 'sonnet', anonymous: true },
    headers: { 'Idempotency-Key': randomUUID() },
  });
  if (incognito.status !== 200) report('POST /chat (anonymous)', `answered ${incognito.status}`);
  const events = dataLines(incognito.text);
  events.forEach((event, i) => chatEvent(event, `incognito event ${i}`));
  if (events.at(-1)?.type !== 'done') report('POST /chat (anonymous)', 'did not end with done');
  return turn;
}

async function conversations(turn) {
  findings.current = 'conversations';
  const list = await expect('GET', '/sessions', 200, {
    sessions: [{ threadId: 'string', title: 'string', updatedAt: 'datetime' }],
  });
  if (!list.json?.sessions?.some((s) => s.threadId === turn.threadId))
    report('GET /sessions', 'does not list the conversation');
  const history = await expect('GET', `/sessions/${turn.threadId}`, 200, {
    title: 'string',
    messages: [{ id: 'string', role: oneOf('user', 'assistant') }],
  });
  const roles = history.json?.messages?.map((m) => m.role).join();
  if (roles !== 'user,assistant') report(`GET /sessions/{id}`, `holds ${roles}, expected user,assistant`);
  await expect('GET', `/usage/sessions/${turn.threadId}`, 200, {
    threadId: exactly(turn.threadId),
    ...usageFigures,
  });
  await expect('GET', '/sessions/no-such-thread', 404, codedError);
}

async function connectors() {
  findings.current = 'connectors';
  const catalog = await expect('GET', '/connections/catalog', 200, {
    catalog: [{ id: 'string', name: 'string', authType: 'string', apiKeyHelp: 'string?' }],
  });
  const byId = Object.fromEntries((catalog.json?.catalog ?? []).map((c) => [c.id, c]));
  if ((catalog.json?.catalog ?? []).length < 4)
    report('GET /connections/catalog', 'offers fewer than four connectors');
  check(byId.linear, { authType: exactly('api_key'), apiKeyHelp: nonEmpty }, 'catalog linear');
  check(byId.attio, { authType: exactly('oauth2') }, 'catalog attio');
  await expect('GET', '/connections', 200, { connections: [{ id: 'string', connected: 'boolean' }] });
  await expect('POST', '/connections/linear', 400, textError, { body: { apiKey: 'not a key' } });
  await expect('POST', '/connections/linear', 200, null, { body: { apiKey: 'lin_api_' + 'x'.repeat(40) } });
  const started = await expect('POST', '/connections/oauth/attio/start', 200, { url: 'string' });
  const url = started.json?.url;
  if (url) {
    const page = await fetch(url);
    const html = await page.text();
    if (page.status !== 200 || !/<form[^>]*method="post"/i.test(html))
      report('consent page', `answered ${page.status} without a form that posts`);
    const approved = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'decision=allow',
    });
    if (approved.status !== 200) report('consent page', `approval answered ${approved.status}`);
  }
  const connections = await expect('GET', '/connections', 200, null);
  const connected = (connections.json?.connections ?? [])
    .filter((c) => c.connected)
    .map((c) => c.id)
    .sort()
    .join();
  if (connected !== 'attio,linear')
    report('GET /connections', `connected are ${connected}, expected attio,linear`);
  await expect('DELETE', '/connections/linear', 200);
  await expect('POST', '/connections/oauth/no-such-tool/start', [400, 404], textError);
}

async function tokensDevicesKeys() {
  findings.current = 'tokens, devices and model keys';
  const created = await expect(
    'POST',
    '/tokens',
    200,
    { ...accessToken, token: nonEmpty },
    { body: { name: 'shapes' } },
  );
  await expect('POST', '/tokens', 400, textError, { body: { name: '' } });
  await expect('GET', '/tokens', 200, { tokens: [accessToken] });
  if (created.json?.id) await expect('DELETE', `/tokens/${encodeURIComponent(created.json.id)}`, 200);

  await call('POST', '/devices/report', {
    body: { installId: 'install-shapes', name: 'shapes-box', platform: 'linux' },
  });
  const devices = await expect(
    'GET',
    '/devices',
    200,
    { devices: [device], thisInstallId: exactly('install-shapes') },
    { headers: { 'X-Tavrin-Install-Id': 'install-shapes' } },
  );
  const deviceId = devices.json?.devices?.[0]?.id;
  if (!deviceId) report('GET /devices', 'lists no device after one was reported');
  await expect('PUT', '/devices/primary', 200, { devices: [device] }, { body: { deviceId } });
  const renamed = await expect(
    'PUT',
    '/devices/rename',
    200,
    { devices: [device] },
    { body: { deviceId, name: 'Desk' } },
  );
  if (renamed.json?.devices?.[0]?.custom_name !== 'Desk')
    report('PUT /devices/rename', 'did not keep the custom name');
  await expect('PUT', '/devices/rename', 400, null, { body: { deviceId, name: 'x'.repeat(121) } });

  await expect('GET', '/model-keys', 200, { keys: [modelKey], activeSource: exactly('local') });
  await expect('POST', '/model-keys/anthropic', 400, textError, { body: { apiKey: 'no' } });
  await expect('POST', '/model-keys/anthropic', 200, null, { body: { apiKey: 'sk-ant-shapes-0123456789' } });
  await expect(
    'PUT',
    '/model-keys/active',
    200,
    { activeSource: exactly('anthropic') },
    { body: { source: 'anthropic' } },
  );
  await expect('PUT', '/model-keys/active', [400, 409], textError, { body: { source: 'openai' } });
  await expect('DELETE', '/model-keys/anthropic', 200);
  await expect('GET', '/model-keys', 200, { activeSource: exactly('local') });
}

async function importProfileRules(service) {
  findings.current = 'import, profile and rules';
  await service.control('slow-mining', { ms: 0 });
  const conversation = (id, text) => ({
    uuid: id,
    name: `Conversation ${id}`,
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
    chat_messages: [
      { sender: 'human', text },
      { sender: 'assistant', text: 'Sure.' },
    ],
  });
  const exportText = JSON.stringify(
    ['a', 'b', 'c'].map((id) => conversation(id, 'Always write tests before the fix. Thanks.')),
  );
  const importResult = {
    source: exactly('claude'),
    inserted: 'integer',
    updated: 'integer',
    unchanged: 'integer',
  };
  await expect(
    'POST',
    '/ingest/upload?source=claude',
    200,
    { ...importResult, inserted: exactly(3) },
    { raw: exportText },
  );
  await expect(
    'POST',
    '/ingest/upload?source=claude',
    200,
    { ...importResult, unchanged: exactly(3) },
    { raw: exportText },
  );
  await expect('POST', '/ingest/upload?source=claude', 400, textError, { raw: '{"not json' });
  await expect('GET', '/me/profile', 200, { profile });
  const rules = await waitFor('mining to finish', async () => {
    const answer = await call('GET', '/me/rules');
    return answer.json?.mining === false && answer.json?.rules?.length ? answer : null;
  });
  check(rules.json, rulesSnapshot, 'GET /me/rules');
  const ruleId = rules.json.rules[0].id;
  // The rule id goes into the path as issued, slashes included.
  await expect('POST', `/me/rules/${ruleId}/accept`, 200);
  await expect('POST', '/me/rules/no/such/rule/dismiss', 404);
  const enforced = await expect('GET', '/me/rules', 200, rulesSnapshot);
  if (!enforced.json?.enforced?.length) report('POST /me/rules/{id}/accept', 'did not enforce the rule');
  await expect('POST', '/me/corrections', 200, null, {
    body: { rule: 'Never skip the changelog.', reason: 'release notes matter' },
  });
  await expect('POST', '/me/corrections', 400, textError, { body: { rule: '   ' } });
  await expect('POST', '/me/corrections/remove', 200, null, { body: { rule: 'Never skip the changelog.' } });
}

async function feedbackUsageBilling() {
  findings.current = 'feedback, usage and billing';
  await expect('POST', '/feedback', 200, 'object', {
    body: { message: 'The import was quick.', kind: 'other' },
  });
  await expect('POST', '/feedback', 400, textError, { body: { message: 'x', kind: 'rant' } });
  const since = new Date(Date.UTC(2026, 0, 1)).toISOString();
  for (const range of ['today', '7d', '30d', '12m', 'all']) {
    await expect(
      'GET',
      `/usage?range=${range}&since=${encodeURIComponent(since)}&timezoneOffsetMinutes=-60`,
      200,
      usageReport,
    );
  }
  await expect('GET', '/billing', 200, billingSummary);
  await expect(
    'PUT',
    '/billing/soft-cap',
    200,
    { ...billingSummary, softCapCredits: exactly(5000) },
    { body: { credits: 5000 } },
  );
  await expect('PUT', '/billing/soft-cap', 400, textError, { body: { credits: -1 } });
  await expect(
    'PUT',
    '/billing/soft-cap',
    200,
    { softCapCredits: exactly(null) },
    { body: { credits: null } },
  );
  await expect(
    'POST',
    '/billing/portal',
    [200, 409],
    (v, p) =>
      typeof v?.url === 'string' || typeof v?.error === 'string' || report(p, 'has neither url nor error'),
    { body: { returnUrl: 'http://localhost:4747/' } },
  );
  await expect(
    'POST',
    '/billing/checkout',
    200,
    { url: 'string' },
    { body: { planId: 'pro', returnUrl: 'http://localhost:4747/' } },
  );
  await expect('POST', '/billing/checkout', 400, textError, {
    body: { planId: 'no-such-plan', returnUrl: 'http://localhost:4747/' },
  });
}

async function notifications(service) {
  findings.current = 'notifications';
  const stream = readStream('/notifications/stream', (frames) => frames.length >= 2);
  // Published after the stream opens: one whole, one by id.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const whole = await service.control('notify', {
    email: 'shapes@example.com',
    kind: 'build_done',
    title: 'TAV-1 shipped',
    body: 'Done.',
  });
  await service.control('notify', {
    email: 'shapes@example.com',
    kind: 'build_error',
    title: 'TAV-2 failed',
    delivery: 'id',
  });
  const frames = await Promise.race([
    stream,
    new Promise((resolve) => setTimeout(() => resolve(null), 15000)),
  ]);
  if (!frames) report('GET /notifications/stream', 'did not deliver two notifications within 15 s');
  else {
    check(
      frames.find((f) => f.type === 'notification'),
      { notification },
      'stream notification line',
    );
    check(
      frames.find((f) => f.type === 'notification_id'),
      { id: 'string' },
      'stream notification_id line',
    );
  }
  await expect('GET', '/notifications', 200, { notifications: [notification] });
  const id = whole.id;
  await expect('POST', `/notifications/${id}/read`, 200);
  await expect('POST', `/notifications/${id}/claim`, 200, { claimed: exactly(true) });
  await expect('POST', `/notifications/${id}/claim`, 200, { claimed: exactly(false) });
}

async function builds(service) {
  findings.current = 'builds';
  // Slow enough that the stream opens while the build still runs.
  await service.control('build-pace', { ms: 250 });
  const turn = await durableTurn('please build the export page');
  const end = turn.frames.find((f) => f.type === 'chat.tool_use_end');
  const buildId = end ? JSON.parse(end.data.resultPreview).build_id : undefined;
  if (!buildId) return report('build', 'the reply started no build');
  const frames = await readStream(`/builds/${buildId}/events`, (all) => all.some((f) => f.type === 'end'));
  for (const [i, frame] of frames.entries()) {
    if (frame.type === 'status') check(frame.status, workStatus, `work frame ${i}.status`);
    else if (frame.type === 'trace') check(frame.event, traceEvent, `work frame ${i}.event`);
    else if (frame.type !== 'end') report(`work frame ${i}`, `has unknown type ${frame.type}`);
  }
  const statuses = frames.filter((f) => f.type === 'status').map((f) => f.status.status);
  if (
    statuses[0] !== 'running' ||
    !['shipped', 'noop', 'error'].includes(statuses.at(-1)) ||
    frames.at(-1)?.type !== 'end'
  )
    report('work events', `went ${statuses.join(' → ')} and did not end cleanly`);
  await expect('GET', `/builds/${buildId}/thread`, 200, {
    thread: {
      events: [{ seq: 'integer', actor: 'string', type: 'string', content: 'any' }],
      seededIntent: 'string?',
      usageSummary: (v, p) => v === undefined || check(v, { calls: 'integer', costUsd: 'number' }, p),
    },
  });
  await expect('POST', `/builds/${buildId}/interrupt`, 409, codedError);
  await expect('GET', '/builds/no-such-build/thread', 404);

  await service.control('build-fault', { mode: 'stall' });
  const stalled = await durableTurn('build the stalled one');
  const stalledEnd = stalled.frames.find((f) => f.type === 'chat.tool_use_end');
  const stalledId = stalledEnd ? JSON.parse(stalledEnd.data.resultPreview).build_id : undefined;
  if (stalledId)
    await expect('POST', `/builds/${stalledId}/interrupt`, 200, { ok: exactly(true), note: 'string?' });
}

async function conversationAndAccountDeletion(turn) {
  findings.current = 'deletion';
  await expect('DELETE', `/sessions/${turn.threadId}`, 200);
  await expect('GET', `/sessions/${turn.threadId}`, 404, codedError);
  await expect('DELETE', '/account', 200);
  await expect('GET', '/me', 401, codedError);
}

const service = await startService({ testControls: true, paceMs: 0 });
session.origin = service.origin;
try {
  await signInAndHealth(service);
  await modelsAndPreferences();
  const turn = await chatAndRuns();
  await conversations(turn);
  await connectors();
  await tokensDevicesKeys();
  await importProfileRules(service);
  await feedbackUsageBilling();
  await notifications(service);
  await builds(service);
  await conversationAndAccountDeletion(turn);
} catch (error) {
  findings.mismatches.push(`${findings.current}: stopped early: ${error?.stack ?? error}`);
} finally {
  await service.stop();
}

if (findings.mismatches.length) {
  console.error(
    `${findings.mismatches.length} mismatch(es) between the service and the protocol:\n- ${findings.mismatches.join('\n- ')}`,
  );
  process.exit(1);
}
console.log('protocol shapes: every route answered as the protocol says');
