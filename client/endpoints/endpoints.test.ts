// The endpoint table against a scripted fetch: method, path, body, result and failure of each row.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentSnapshot, deactivateSession, selectSession } from '../session/auth';
import { overrideServiceOriginForTests } from '../config';
import { FeedbackUnavailableError } from '../errors';
import { readStoredSession, storeSession } from '../session/session-store';
import { freshStores } from '../../tests/support/storage';
import { FAKE_ORIGIN, fakeFetch, json, type Route } from '../../tests/support/fake-fetch';
import { deleteAccount } from './account';
import { deleteSession, listSessions } from './conversations';
import { listRuns } from '../runs/requests';
import { connectConnector, disconnectConnector, fetchConnections, fetchConnectorCatalog } from './connectors';
import { fetchDevices, renameDevice, setPrimaryDevice } from './devices';
import { sendFeedback } from './feedback';
import { uploadHistory } from './ingest';
import { acceptRule, addCorrection, dismissRule, fetchProfile, fetchRules, removeCorrection } from './memory';
import { deleteModelKey, fetchModelKeys, saveModelKey, setActiveModelKeySource } from './model-keys';
import {
  claimNotification,
  fetchNotifications,
  markNotificationRead,
  streamNotifications,
  type Notification,
} from './notifications';
import { createToken, listTokens, revokeToken } from './tokens';
import { fetchBilling, openBillingPortal, setSoftCap, startCheckout } from './usage';
import { fetchWorkThread, interruptWork } from './work';

const DESK = { id: 'd', name: 'Laptop', install_id: 'i', is_primary: true, last_seen_at: null };
const ME: Route = () => json({ user: { id: 'user-1' } });

async function signIn(routes: Record<string, Route>) {
  await storeSession({ accessToken: 'tok', refreshToken: null, obtainedAt: '2026-01-01T00:00:00.000Z' });
  const fake = fakeFetch({ 'GET /me': ME, ...routes });
  await selectSession();
  fake.seen.length = 0;
  return fake;
}

beforeEach(() => {
  freshStores();
  overrideServiceOriginForTests(FAKE_ORIGIN);
  deactivateSession();
});

afterEach(() => {
  vi.unstubAllGlobals();
  overrideServiceOriginForTests(null);
});

interface Row {
  call: () => Promise<unknown>;
  route: string;
  body?: string;
  answer: unknown;
  result: unknown;
  /** the failure for a 500 whose body is {"error": "Nope"} */
  failure: string;
}

const rows: Row[] = [
  {
    call: () => fetchConnectorCatalog(),
    route: 'GET /connections/catalog',
    answer: {},
    result: [],
    failure: 'Failed to fetch connector catalog: 500',
  },
  {
    call: () => fetchConnections(),
    route: 'GET /connections',
    answer: { connections: [{ id: 'c' }] },
    result: [{ id: 'c' }],
    failure: 'Failed to fetch connections: 500',
  },
  {
    call: () => connectConnector('linear app', 'k'),
    route: 'POST /connections/linear%20app',
    body: '{"apiKey":"k"}',
    answer: {},
    result: undefined,
    failure: 'Nope',
  },
  {
    call: () => disconnectConnector('a/b'),
    route: 'DELETE /connections/a%2Fb',
    answer: {},
    result: undefined,
    failure: 'Failed to disconnect: 500',
  },
  {
    call: () => listTokens(),
    route: 'GET /tokens',
    answer: { tokens: [] },
    result: [],
    failure: 'Failed to fetch tokens: 500',
  },
  {
    call: () => createToken('ci'),
    route: 'POST /tokens',
    body: '{"name":"ci"}',
    answer: { id: 't', token: 'tvn_pat_x' },
    result: { id: 't', token: 'tvn_pat_x' },
    failure: 'Nope',
  },
  {
    call: () => revokeToken('t 1'),
    route: 'DELETE /tokens/t%201',
    answer: {},
    result: undefined,
    failure: 'Failed to revoke token: 500',
  },
  {
    call: () => fetchDevices(),
    route: 'GET /devices',
    answer: { devices: [], thisInstallId: 'i' },
    result: { devices: [], thisInstallId: 'i' },
    failure: 'Failed to fetch devices: 500',
  },
  {
    call: () => setPrimaryDevice('d'),
    route: 'PUT /devices/primary',
    body: '{"deviceId":"d"}',
    answer: { devices: [DESK] },
    result: [DESK],
    failure: 'Failed to set primary device: 500',
  },
  {
    call: () => renameDevice('d', 'Desk'),
    route: 'PUT /devices/rename',
    body: '{"deviceId":"d","name":"Desk"}',
    answer: { devices: [{ ...DESK, custom_name: 'Desk' }] },
    result: [{ ...DESK, custom_name: 'Desk' }],
    failure: 'Failed to rename device: 500',
  },
  {
    call: () => fetchModelKeys(),
    route: 'GET /model-keys',
    answer: { keys: [], activeSource: 'local' },
    result: { keys: [], activeSource: 'local' },
    failure: 'Failed to fetch model keys: 500',
  },
  {
    // A key entry without a provider is dropped rather than drawn as a row with no name.
    call: () => fetchModelKeys(),
    route: 'GET /model-keys',
    answer: {
      keys: [{ provider: 'openai', configured: true, updatedAt: null }, { configured: true }],
      activeSource: 'openai',
    },
    result: { keys: [{ provider: 'openai', configured: true, updatedAt: null }], activeSource: 'openai' },
    failure: 'Failed to fetch model keys: 500',
  },
  {
    call: () => saveModelKey('openai', 'sk'),
    route: 'POST /model-keys/openai',
    body: '{"apiKey":"sk"}',
    answer: {},
    result: undefined,
    failure: 'Nope',
  },
  {
    call: () => deleteModelKey('openai'),
    route: 'DELETE /model-keys/openai',
    answer: {},
    result: undefined,
    failure: 'Failed to delete key: 500',
  },
  {
    call: () => setActiveModelKeySource('openai'),
    route: 'PUT /model-keys/active',
    body: '{"source":"openai"}',
    answer: { activeSource: 'openai' },
    result: 'openai',
    failure: 'Failed to set active source: 500',
  },
  {
    call: () => fetchProfile(),
    route: 'GET /me/profile',
    answer: { profile: { ready: true } },
    result: { ready: true },
    failure: 'Failed to fetch profile: 500',
  },
  {
    call: () => fetchRules(),
    route: 'GET /me/rules',
    answer: { rules: [], mining: false },
    result: { rules: [], mining: false },
    failure: 'Failed to fetch rules: 500',
  },
  // The rule id is one encoded segment, whatever it holds.
  {
    call: () => acceptRule('src/rule 1'),
    route: 'POST /me/rules/src%2Frule%201/accept',
    answer: {},
    result: undefined,
    failure: 'Failed to accept rule: 500',
  },
  {
    call: () => dismissRule('a/b?c#d%e'),
    route: 'POST /me/rules/a%2Fb%3Fc%23d%25e/dismiss',
    answer: {},
    result: undefined,
    failure: 'Failed to dismiss rule: 500',
  },
  {
    call: () => addCorrection('Use tabs', 'team style'),
    route: 'POST /me/corrections',
    body: '{"rule":"Use tabs","reason":"team style"}',
    answer: {},
    result: undefined,
    failure: 'Nope',
  },
  // A rule typed in the app goes out without a reason.
  {
    call: () => addCorrection('Use tabs'),
    route: 'POST /me/corrections',
    body: '{"rule":"Use tabs"}',
    answer: {},
    result: undefined,
    failure: 'Nope',
  },
  {
    call: () => removeCorrection('Use tabs'),
    route: 'POST /me/corrections/remove',
    body: '{"rule":"Use tabs"}',
    answer: {},
    result: undefined,
    failure: 'Nope',
  },
  {
    call: () => sendFeedback('Great', 'praise'),
    route: 'POST /feedback',
    body: '{"message":"Great","kind":"praise"}',
    answer: { ok: true },
    result: { ok: true },
    failure: 'Nope',
  },
  {
    call: () => fetchBilling(),
    route: 'GET /billing',
    answer: { plan: 'free' },
    result: { plan: 'free' },
    failure: 'Failed to fetch billing: 500',
  },
  {
    call: () => startCheckout('pro', 'app://x'),
    route: 'POST /billing/checkout',
    body: '{"planId":"pro","returnUrl":"app://x"}',
    answer: { url: 'https://pay' },
    result: 'https://pay',
    failure: 'Nope',
  },
  {
    call: () => openBillingPortal('app://x'),
    route: 'POST /billing/portal',
    body: '{"returnUrl":"app://x"}',
    answer: { url: 'https://portal' },
    result: 'https://portal',
    failure: 'Nope',
  },
  {
    call: () => setSoftCap(40),
    route: 'PUT /billing/soft-cap',
    body: '{"credits":40}',
    answer: { softCapCredits: 40 },
    result: { softCapCredits: 40 },
    failure: 'Nope',
  },
  {
    call: () => fetchNotifications(),
    route: 'GET /notifications',
    answer: {},
    result: [],
    failure: 'Failed to fetch notifications: 500',
  },
  {
    call: () => uploadHistory('chatgpt', '[{"id":1}]'),
    route: 'POST /ingest/upload',
    body: '[{"id":1}]',
    answer: { imported: 1 },
    result: { imported: 1 },
    failure: 'Nope',
  },
];

describe.each(rows)('$route', ({ call, route, body, answer, result, failure }) => {
  const [method, path] = route.split(' ') as [string, string];

  it('sends the request and takes its result', async () => {
    const { seen } = await signIn({ [route]: () => json(answer) });
    expect(await call()).toEqual(result);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ method, path, body });
    expect(seen[0]?.headers.get('Authorization')).toBe('Bearer tok');
    expect(seen[0]?.headers.get('Content-Type')).toBe(body === undefined ? null : 'application/json');
  });

  it('fails with its text', async () => {
    await signIn({ [route]: () => json({ error: 'Nope' }, 500) });
    await expect(call()).rejects.toThrow(new Error(failure));
  });

  it('refuses when signed out without sending anything', async () => {
    const { seen } = fakeFetch({});
    await expect(call()).rejects.toThrow('Not authenticated');
    expect(seen).toEqual([]);
  });
});

describe('model key sources', () => {
  it.each([
    ['no source', {}],
    ['a number', { activeSource: 3 }],
    ['null', { activeSource: null }],
    ['an empty text', { activeSource: '' }],
    ['a body that is not JSON', 'ok'],
  ])('refuses a source change answered with %s', async (_, answer) => {
    await signIn({
      'PUT /model-keys/active': () =>
        typeof answer === 'string' ? new Response(answer, { status: 200 }) : json(answer),
    });
    await expect(setActiveModelKeySource('openai')).rejects.toThrow(
      new Error('Failed to set active source: 200'),
    );
  });

  it('leaves out a listed source that is not text', async () => {
    await signIn({ 'GET /model-keys': () => json({ keys: [], activeSource: { provider: 'openai' } }) });
    expect(await fetchModelKeys()).toEqual({ keys: [] });
  });
});

describe('fixed texts and soft answers', () => {
  it('falls back to the fixed text when the failure body has no error text', async () => {
    await signIn({ 'POST /connections/x': () => new Response('oops', { status: 502 }) });
    await expect(connectConnector('x', 'k')).rejects.toThrow(new Error('Failed to connect: 502'));
  });

  it('sends the source in the upload query', async () => {
    const { seen } = await signIn({ 'POST /ingest/upload': () => json({}) });
    await uploadHistory('claude code', '[]');
    expect(seen[0]?.url).toBe(`${FAKE_ORIGIN}/ingest/upload?source=claude+code`);
  });

  it('tells an unconfigured feedback service apart, whatever its body says', async () => {
    await signIn({ 'POST /feedback': () => json({ error: 'Not configured' }, 503) });
    const failure = await sendFeedback('hi', 'bug').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(FeedbackUnavailableError);
    expect(failure).toMatchObject({
      name: 'FeedbackUnavailableError',
      message: 'Feedback isn’t set up on this server yet.',
    });
  });

  it.each([
    ['a win', () => json({ claimed: true }), true],
    ['a loss', () => json({ claimed: false }), false],
    ['a truthy non-boolean', () => json({ claimed: 'yes' }), false],
    ['a failure', () => json({ claimed: true }, 500), false],
  ])('claims a notification: %s', async (_name, route, won) => {
    await signIn({ 'POST /notifications/n%201/claim': route });
    expect(await claimNotification('n 1')).toBe(won);
  });

  it('never fails to mark a notification read or to claim one when signed out', async () => {
    const { seen } = fakeFetch({});
    await expect(markNotificationRead('n')).resolves.toBeUndefined();
    expect(await claimNotification('n')).toBe(false);
    expect(seen).toEqual([]);
  });

  it('deletes the account, then forgets the stored session and ends the session', async () => {
    const { seen } = await signIn({ 'DELETE /account': () => json({ ok: true }) });
    expect(await deleteAccount()).toBe(true);
    expect(seen[0]).toMatchObject({ method: 'DELETE', path: '/account' });
    expect(await readStoredSession()).toBeNull();
    expect(currentSnapshot()).toBeNull();
  });

  it('keeps the session when the account deletion fails', async () => {
    await signIn({ 'DELETE /account': () => json({}, 500) });
    await expect(deleteAccount()).rejects.toThrow(new Error('Failed to delete account: 500'));
    expect(currentSnapshot()).not.toBeNull();
  });
});

describe('work', () => {
  it.each([
    ['a 404', () => json({}, 404), null],
    ['a thread with events', () => json({ thread: { id: 'w', events: [] } }), { id: 'w', events: [] }],
    ['the body as the thread', () => json({ id: 'w', events: [1] }), { id: 'w', events: [1] }],
    [
      'a usage summary beside the thread',
      () => json({ thread: { events: [] }, usageSummary: { costUsd: 1 } }),
      { events: [], usageSummary: { costUsd: 1 } },
    ],
    ['events that are not a list', () => json({ thread: { events: {} } }), null],
  ])('reads the work thread from %s', async (_name, route, thread) => {
    await signIn({ 'GET /builds/b%2F1/thread': route });
    expect(await fetchWorkThread('b/1')).toEqual(thread);
  });

  it('fails a work thread read with its code', async () => {
    await signIn({ 'GET /builds/b/thread': () => new Response('', { status: 500 }) });
    await expect(fetchWorkThread('b')).rejects.toMatchObject({
      code: 'HTTP_500',
      message: 'WORK_THREAD_FAILED',
    });
  });

  it.each([
    [
      'a refusal (409)',
      () => json({}, 409),
      { ok: false, error: { kind: 'retryable', actionLabel: 'Refresh status' } },
    ],
    ['an acceptance', () => json({ ok: true, note: 'stopping' }), { ok: true, note: 'stopping' }],
    ['an acceptance without ok', () => json({ note: 'n' }), { ok: false, note: 'n' }],
    [
      'a network failure',
      () => Promise.reject(new TypeError('fetch failed')),
      { ok: false, error: { kind: 'disconnected' } },
    ],
  ])('interrupts work: %s', async (_name, route, result) => {
    await signIn({ 'POST /builds/b/interrupt': route });
    expect(await interruptWork('b')).toMatchObject(result);
  });

  it('answers an interrupt while signed out with the unauthorized presentation', async () => {
    expect(await interruptWork('b')).toMatchObject({ ok: false, error: { kind: 'unauthorized' } });
  });
});

describe('notification stream', () => {
  function streamOf(chunks: string[]): Route {
    return () => {
      const encoder = new TextEncoder();
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
          controller.close();
        },
      });
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    };
  }

  it('hands over notifications, whole or looked up by id, and ignores the rest', async () => {
    const listed: Notification = { id: 'n2', kind: 'build_done', title: 'Done' };
    const { seen } = await signIn({
      'GET /notifications/stream': streamOf([
        'data: {"type":"notification","notification":{"id":"n1","kind":"build_error","ti',
        'tle":"Broke"}}\n\n',
        'data:{"type":"notification","notification":{"id":"skipped"}}\n',
        'data: not json\n',
        'data: {"type":"heartbeat"}\n',
        'data: {"notification":{"id":"no type"}}\n',
        '   data: {"type":"notification_id","id":"n2"}   \n',
        'data: {"type":"notification_id","id":"missing"}\n',
        'data: {"type":"notification","notification":{"id":"n3","kind":"x","title":"Last"}}',
      ]),
      'GET /notifications': () => json({ notifications: [listed] }),
    });
    const handed: Notification[] = [];
    await streamNotifications((notification) => handed.push(notification));
    expect(handed.map((notification) => notification.id)).toEqual(['n1', 'n2', 'n3']);
    expect(handed[1]).toEqual(listed);
    expect(seen.filter((request) => request.path === '/notifications')).toHaveLength(2);
  });

  it('drops a notification frame that a fetched notification would not pass', async () => {
    const frames = [
      { id: 5 },
      { id: 'no-title', kind: 'build_done' },
      { id: 'no-kind', title: 'Done' },
      { id: 'odd-body', kind: 'build_done', title: 'Done', body: 3 },
      null,
      [{ id: 'listed', kind: 'build_done', title: 'Done' }],
      'n1',
    ].map((notification) => `data: ${JSON.stringify({ type: 'notification', notification })}\n`);
    await signIn({
      'GET /notifications/stream': streamOf([
        ...frames,
        'data: {"notification":{"id":5}}\n',
        'data: {"type":"notification","notification":{"id":"ok","kind":"build_done","title":"Done"}}\n',
      ]),
    });
    const handed: Notification[] = [];
    await streamNotifications((notification) => handed.push(notification));
    expect(handed).toEqual([{ id: 'ok', kind: 'build_done', title: 'Done' }]);
  });

  it('ends with the session error when the session changes mid-stream', async () => {
    let push: ((text: string) => void) | null = null;
    await signIn({
      'GET /notifications/stream': () =>
        new Response(
          new ReadableStream<Uint8Array>({
            start(controller) {
              push = (text) => controller.enqueue(new TextEncoder().encode(text));
            },
          }),
        ),
    });
    const handed: string[] = [];
    const streaming = streamNotifications((notification) => {
      handed.push(notification.id);
      deactivateSession();
    });
    await vi.waitFor(() => expect(push).not.toBeNull());
    push!('data: {"type":"notification","notification":{"id":"a","kind":"k","title":"A"}}\n');
    push!('data: {"type":"notification","notification":{"id":"b","kind":"k","title":"B"}}\n');
    await expect(streaming).rejects.toMatchObject({ code: 'AUTH_GENERATION_SAFETY_CONFLICT' });
    expect(handed).toEqual(['a']);
  });

  it.each([
    ['a failed answer', () => json({}, 502), 'Notifications stream error: 502'],
    ['an answer without a body', () => new Response(null, { status: 200 }), 'No response body'],
  ])('fails on %s', async (_name, route, text) => {
    await signIn({ 'GET /notifications/stream': route });
    await expect(streamNotifications(() => undefined)).rejects.toThrow(new Error(text));
  });

  it('needs a session', async () => {
    await expect(streamNotifications(() => undefined)).rejects.toThrow('Not authenticated');
  });
});

describe('conversation delete', () => {
  it('goes out at once and with keepalive, so a page that is unloading still sends it', async () => {
    const fake = await signIn({ 'DELETE /sessions/t%201': () => new Response(null, { status: 204 }) });
    const deleted = deleteSession('t 1');
    expect(fake.seen).toHaveLength(1);
    expect(fake.seen[0]).toMatchObject({ method: 'DELETE', keepalive: true });
    expect(await deleted).toBe(true);
  });
});

describe('answers enter through their validators', () => {
  const run = { id: 'r1', threadId: 't1', state: 'running', idempotencyKey: 'k', updatedAt: '2026-01-01' };
  const rows: {
    name: string;
    route: string;
    answer: unknown;
    call: () => Promise<unknown>;
    result: unknown;
  }[] = [
    {
      name: 'devices keep only entries with the fields a device row reads',
      route: 'GET /devices',
      answer: { devices: [DESK, { id: 'x' }, null, 'desk'], thisInstallId: 7 },
      call: () => fetchDevices(),
      result: { devices: [DESK] },
    },
    {
      name: 'a device list that is not a list is empty',
      route: 'PUT /devices/primary',
      answer: { devices: { 0: DESK } },
      call: () => setPrimaryDevice('d'),
      result: [],
    },
    {
      name: 'conversations without a thread id are left out',
      route: 'GET /sessions',
      answer: {
        sessions: [
          { threadId: 't', title: 'A', updatedAt: 'u' },
          { title: 'no id', updatedAt: 'u' },
        ],
      },
      call: () => listSessions(),
      result: [{ threadId: 't', title: 'A', updatedAt: 'u' }],
    },
    {
      name: 'runs with an unknown state are left out',
      route: 'GET /runs',
      answer: { runs: [run, { ...run, id: 'r2', state: 'exploded' }, { ...run, id: 3 }] },
      call: () => listRuns(),
      result: [run],
    },
    {
      name: 'a run list that does not parse is empty',
      route: 'GET /runs',
      answer: new Response('<html>oops</html>', { status: 200 }),
      call: () => listRuns(),
      result: [],
    },
    {
      name: 'tokens without a prefix are left out',
      route: 'GET /tokens',
      answer: {
        tokens: [
          { id: 't', name: 'CI', token_prefix: 'tv_' },
          { id: 'u', name: 'bad' },
        ],
      },
      call: () => listTokens(),
      result: [{ id: 't', name: 'CI', token_prefix: 'tv_' }],
    },
    {
      name: 'a profile that is not an object is empty',
      route: 'GET /me/profile',
      answer: { profile: 'hello' },
      call: () => fetchProfile(),
      result: {},
    },
  ];

  it.each(rows)('$name', async ({ route, answer, call, result }) => {
    await signIn({ [route]: () => (answer instanceof Response ? answer : json(answer)) });
    expect(await call()).toEqual(result);
  });
});
