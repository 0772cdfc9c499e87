// Session rules the real service cannot be made to break, against a scripted fetch (browser mode).
import { getEventListeners } from 'node:events';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  assertAuthStamp,
  assertGeneration,
  authFetchWithBearer,
  authStampOf,
  currentSnapshot,
  deactivateSession,
  selectSession,
  setUnauthenticatedHandler,
} from './auth';
import { overrideServiceOriginForTests } from '../config';
import { checkHealth } from '../transport';
import { serviceRequest } from '../endpoints/request';
import { requestJson } from './request-json';
import { readStoredSession, storeSession, type StoredSession } from './session-store';
import { LocalStore, replaceStores } from '../stores';
import { createMemoryStore, freshStores } from '../../tests/support/storage';
import { FAKE_ORIGIN, fakeFetch, json, type Route } from '../../tests/support/fake-fetch';
import { signOut } from './sign-in';

const stored: StoredSession = {
  accessToken: 'old-access',
  refreshToken: 'old-refresh',
  user: { id: 'user-1', email: 'a@example.com' },
  obtainedAt: '2026-01-01T00:00:00.000Z',
};

/** GET /me answers user-1 for the listed tokens and 401 for any other. */
function me(tokens: Record<string, string>): Route {
  return ({ headers }) => {
    const id = tokens[(headers.get('Authorization') ?? '').replace('Bearer ', '')];
    return id ? json({ user: { id } }) : json({ error: { code: 'unauthorized', message: 'Expired' } }, 401);
  };
}

beforeEach(() => {
  freshStores();
  overrideServiceOriginForTests(`${FAKE_ORIGIN}/`);
  deactivateSession();
  setUnauthenticatedHandler(null);
});

afterEach(() => {
  vi.unstubAllGlobals();
  overrideServiceOriginForTests(null);
});

describe('start-up refresh', () => {
  it.each([
    {
      name: 'keeps the old refresh token and user when the answer has neither',
      answer: { accessToken: 'new-access' },
      kept: { accessToken: 'new-access', refreshToken: 'old-refresh', user: stored.user },
    },
    {
      name: 'takes what the answer brings',
      answer: {
        accessToken: 'new-access',
        refreshToken: 'new-refresh',
        user: { id: 'user-1', email: 'b@example.com' },
      },
      kept: {
        accessToken: 'new-access',
        refreshToken: 'new-refresh',
        user: { id: 'user-1', email: 'b@example.com' },
      },
    },
  ])('$name', async ({ answer, kept }) => {
    await storeSession(stored);
    const { seen } = fakeFetch({
      'GET /me': me({ 'new-access': 'user-1' }),
      'POST /auth/refresh': () => json(answer),
    });
    const snapshot = await selectSession();
    expect(snapshot).toMatchObject({
      principalId: 'user-1',
      apiOrigin: FAKE_ORIGIN,
      bearerToken: 'new-access',
    });
    expect(await readStoredSession()).toMatchObject(kept);
    const refresh = seen.find((request) => request.path === '/auth/refresh');
    expect(refresh?.body).toBe('{"refresh_token":"old-refresh"}');
    expect(refresh?.headers.get('Content-Type')).toBe('application/json');
  });

  it.each([
    {
      name: 'a refresh for another user',
      answer: { accessToken: 'new-access', user: { id: 'user-2', email: null } },
      error: {
        code: 'AUTH_PRINCIPAL_SAFETY_CONFLICT',
        message: 'Refreshed session belongs to a different WorkOS user',
      },
    },
    {
      name: 'a refresh without an access token',
      answer: { refreshToken: 'r' },
      error: { code: 'AUTH_REFRESH_MALFORMED', message: 'Session refresh did not return an access token' },
    },
  ])('refuses $name and keeps the stored record', async ({ answer, error }) => {
    await storeSession(stored);
    fakeFetch({ 'GET /me': me({ 'new-access': 'user-1' }), 'POST /auth/refresh': () => json(answer) });
    await expect(selectSession()).rejects.toMatchObject(error);
    expect(await readStoredSession()).toEqual(stored);
    expect(currentSnapshot()).toBeNull();
  });

  it('reports a refused refresh with the service code', async () => {
    await storeSession(stored);
    fakeFetch({
      'GET /me': me({}),
      'POST /auth/refresh': () => json({ error: { code: 'invalid_grant', message: 'Used' } }, 401),
    });
    await expect(selectSession()).rejects.toMatchObject({ status: 401, code: 'invalid_grant' });
  });

  it('passes on a failure other than 401 without refreshing', async () => {
    await storeSession(stored);
    const { seen } = fakeFetch({ 'GET /me': () => new Response('', { status: 500 }) });
    await expect(selectSession()).rejects.toMatchObject({
      status: 500,
      code: 'HTTP_500',
      message: 'AUTH_PRINCIPAL_RESOLUTION_FAILED',
    });
    expect(seen.map((request) => request.path)).toEqual(['/me']);
  });

  it('refuses a principal answer without user.id', async () => {
    await storeSession(stored);
    fakeFetch({ 'GET /me': () => json({ user: { email: 'x' } }) });
    await expect(selectSession()).rejects.toMatchObject({
      code: 'AUTH_PRINCIPAL_MALFORMED',
      message: 'Authenticated principal response did not contain user.id',
    });
  });

  it('counts a stored record without an access token as none', async () => {
    replaceStores({
      local: createMemoryStore({ 'tavrin.session': '{"accessToken":"","refreshToken":"r"}' }),
    });
    const { seen } = fakeFetch({});
    expect(await selectSession()).toBeNull();
    expect(seen).toEqual([]);
  });
});

describe('refresh after a 401', () => {
  async function active(routes: Record<string, Route>) {
    await storeSession(stored);
    // A refreshed token "other-access" would belong to someone else.
    const fake = fakeFetch({
      'GET /me': me({ 'old-access': 'user-1', 'other-access': 'user-9' }),
      ...routes,
    });
    await selectSession();
    return fake;
  }

  it('refuses a refreshed credential of another principal, without retrying', async () => {
    const { seen } = await active({
      'GET /sessions': () => json({}, 401),
      'POST /auth/refresh': () => json({ accessToken: 'other-access' }),
    });
    await expect(authFetchWithBearer(`${FAKE_ORIGIN}/sessions`)).rejects.toMatchObject({
      code: 'AUTH_PRINCIPAL_SAFETY_CONFLICT',
      message: 'Refreshed credential resolved to a different principal',
    });
    expect((await readStoredSession())?.accessToken).toBe('old-access');
    expect(seen.filter((request) => request.path === '/sessions')).toHaveLength(1);
  });

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('fetch failed'))],
    ['an answer that is not JSON', () => new Response('<html>', { status: 200 })],
    ['a 500', () => json({}, 500)],
  ])('treats %s as no new token and tells the handler', async (_name, refresh) => {
    await active({ 'GET /sessions': () => json({}, 401), 'POST /auth/refresh': refresh });
    const handler = vi.fn();
    setUnauthenticatedHandler(handler);
    const response = await authFetchWithBearer(`${FAKE_ORIGIN}/sessions`);
    expect(response.status).toBe(401);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('does not refresh for a 401 from the refresh address itself', async () => {
    const { seen } = await active({ 'POST /auth/refresh': () => json({}, 401) });
    const response = await authFetchWithBearer(`${FAKE_ORIGIN}/auth/refresh`, { method: 'POST' });
    expect(response.status).toBe(401);
    expect(seen.filter((request) => request.path === '/auth/refresh')).toHaveLength(1);
  });
});

describe('requestJson', () => {
  it.each([
    [json({ error: 'redirect_uri is not allowed' }, 400), 'redirect_uri is not allowed'],
    [new Response('', { status: 400 }), '/auth/token failed (400)'],
    [new Response('not json', { status: 502 }), '/auth/token failed (502)'],
  ])('fails with the body error or the path and status', async (answer, text) => {
    fakeFetch({ 'POST /auth/token': () => answer });
    await expect(requestJson('/auth/token', { method: 'POST', body: '{}' })).rejects.toThrow(text);
  });

  it('sends JSON without credentials, letting the caller override the content type', async () => {
    const { seen } = fakeFetch({ 'GET /auth/authorize-url': () => new Response('', { status: 200 }) });
    expect(
      await requestJson('/auth/authorize-url?state=s', { headers: { 'content-type': 'text/plain' } }),
    ).toEqual({});
    expect(seen[0]?.url).toBe(`${FAKE_ORIGIN}/auth/authorize-url?state=s`);
    expect(seen[0]?.headers.get('Content-Type')).toBe('text/plain');
    expect(seen[0]?.headers.has('Authorization')).toBe(false);
  });
});

describe('checkHealth', () => {
  it.each([
    ['a 2xx', () => json({ ok: true }), true],
    ['a 503', () => json({}, 503), false],
    ['a network failure', () => Promise.reject(new TypeError('fetch failed')), false],
  ])('answers for %s', async (_name, route, healthy) => {
    fakeFetch({ 'GET /health': route });
    expect(await checkHealth()).toBe(healthy);
  });
});

describe('results of an earlier session', () => {
  it('are refused once another session is active, and after sign-out', async () => {
    await storeSession(stored);
    fakeFetch({ 'GET /me': me({ 'old-access': 'user-1' }) });
    const first = (await selectSession())!;
    const stamp = authStampOf(first);
    expect(Object.keys(stamp)).toEqual(['generation', 'sessionIdentity']);
    expect(() => assertGeneration(first.generation)).not.toThrow();
    expect(() => assertAuthStamp(stamp)).not.toThrow();

    const second = (await selectSession())!;
    expect(second.generation).toBeGreaterThan(first.generation);
    expect(second.sessionIdentity).toBe(first.sessionIdentity);
    expect(first.signal.aborted).toBe(true);
    const inactive = {
      code: 'AUTH_GENERATION_SAFETY_CONFLICT',
      message: 'Result belongs to an inactive authentication session',
    };
    expect(() => assertGeneration(first.generation)).toThrow(expect.objectContaining(inactive));
    expect(() => assertAuthStamp(stamp)).toThrow(expect.objectContaining(inactive));
    expect(() => assertAuthStamp({ ...authStampOf(second), sessionIdentity: 'credential:other' })).toThrow(
      expect.objectContaining(inactive),
    );

    deactivateSession();
    expect(second.signal.aborted).toBe(true);
    expect(() => assertGeneration(second.generation)).toThrow(expect.objectContaining(inactive));
  });
});

describe('a long session', () => {
  it('keeps no listener on the session signal for requests that are over, and still cancels live ones', async () => {
    await storeSession(stored);
    let holdOpen: ((response: Response) => void) | null = null;
    fakeFetch({
      'GET /me': me({ 'old-access': 'user-1' }),
      'GET /sessions': () => json({ sessions: [] }),
    });
    const snapshot = (await selectSession())!;
    for (let index = 0; index < 300; index += 1) {
      const caller = new AbortController();
      const response = await authFetchWithBearer(`${FAKE_ORIGIN}/sessions`, { signal: caller.signal });
      await response.json();
      // A request with a timeout of its own, as most endpoints send them.
      await (await serviceRequest('/sessions', { timeoutMs: 5000, signal: caller.signal })).json();
    }
    expect(getEventListeners(snapshot.signal, 'abort')).toHaveLength(0);

    const caller = new AbortController();
    let seenSignal: AbortSignal | undefined;
    const spy = vi.fn((_input: unknown, init?: RequestInit) => {
      seenSignal = init?.signal ?? undefined;
      return new Promise<Response>((resolve) => (holdOpen = resolve));
    });
    vi.stubGlobal('fetch', spy);
    const pending = authFetchWithBearer(`${FAKE_ORIGIN}/usage`, { signal: caller.signal });
    await vi.waitFor(() => expect(holdOpen).not.toBeNull());
    deactivateSession();
    expect(seenSignal?.aborted).toBe(true);
    holdOpen!(json({}));
    await expect(pending).rejects.toMatchObject({ code: 'AUTH_GENERATION_SAFETY_CONFLICT' });
  });
});

describe('two clients sharing one stored record', () => {
  const later = '2026-01-01T01:00:00.000Z';
  const renewedByTab: StoredSession = {
    accessToken: 'tab-access',
    refreshToken: 'tab-refresh',
    user: { id: 'user-1', email: 'a@example.com' },
    obtainedAt: later,
  };
  const otherUser: StoredSession = {
    ...renewedByTab,
    accessToken: 'eve-access',
    user: { id: 'user-2', email: null },
  };
  const older: StoredSession = { ...renewedByTab, obtainedAt: '2025-12-31T00:00:00.000Z' };

  /** GET /sessions answers 200 only for the tokens the service still honours. */
  async function sharedSession(written: StoredSession | null, when: 'before the 401' | 'while refreshing') {
    await storeSession(stored);
    const honoured = new Set(['tab-access', 'eve-access']);
    const fake = fakeFetch({
      'GET /me': me({ 'old-access': 'user-1', 'tab-access': 'user-1', 'eve-access': 'user-2' }),
      'GET /sessions': ({ headers }) =>
        honoured.has((headers.get('Authorization') ?? '').replace('Bearer ', '')) ? json({}) : json({}, 401),
      'POST /auth/refresh': async () => {
        // The other client spent the refresh token first; the service refuses it here.
        if (written && when === 'while refreshing') await storeSession(written);
        return json({ error: { code: 'invalid_grant', message: 'Used' } }, 401);
      },
    });
    await selectSession();
    if (written && when === 'before the 401') await storeSession(written);
    const handler = vi.fn();
    setUnauthenticatedHandler(handler);
    const response = await authFetchWithBearer(`${FAKE_ORIGIN}/sessions`);
    const refreshes = fake.seen.filter((request) => request.path === '/auth/refresh').length;
    return { status: response.status, refreshes, signedOut: handler.mock.calls.length > 0 };
  }

  it.each([
    {
      name: 'a record renewed before the 401 is adopted without refreshing',
      written: renewedByTab,
      when: 'before the 401' as const,
      outcome: { status: 200, refreshes: 0, signedOut: false },
      bearer: 'tab-access',
    },
    {
      name: 'a refused refresh adopts the record the other client just stored',
      written: renewedByTab,
      when: 'while refreshing' as const,
      outcome: { status: 200, refreshes: 1, signedOut: false },
      bearer: 'tab-access',
    },
    {
      name: 'a refused refresh with no better record signs out',
      written: null,
      when: 'while refreshing' as const,
      outcome: { status: 401, refreshes: 1, signedOut: true },
      bearer: 'old-access',
    },
    {
      name: 'a record of another user is never adopted',
      written: otherUser,
      when: 'before the 401' as const,
      outcome: { status: 401, refreshes: 1, signedOut: true },
      bearer: 'old-access',
    },
    {
      name: 'an older record is never adopted',
      written: older,
      when: 'before the 401' as const,
      outcome: { status: 401, refreshes: 1, signedOut: true },
      bearer: 'old-access',
    },
  ])('$name', async ({ written, when, outcome, bearer }) => {
    expect(await sharedSession(written, when)).toEqual(outcome);
    expect(currentSnapshot()?.bearerToken).toBe(bearer);
  });

  it('selection adopts the record another client stored when its own refresh is refused', async () => {
    await storeSession(stored);
    fakeFetch({
      'GET /me': me({ 'tab-access': 'user-1' }),
      'POST /auth/refresh': async () => {
        await storeSession(renewedByTab);
        return json({ error: { code: 'invalid_grant', message: 'Used' } }, 401);
      },
    });
    expect(await selectSession()).toMatchObject({ bearerToken: 'tab-access', principalId: 'user-1' });
    expect(await readStoredSession()).toEqual(renewedByTab);
  });

  it('a 401 for a request sent before the refresh finished is retried with the new bearer, not refreshed again', async () => {
    await storeSession(stored);
    let releaseSlow: (() => void) | null = null;
    const slowHeld = new Promise<void>((resolve) => (releaseSlow = resolve));
    const { seen } = fakeFetch({
      'GET /me': me({ 'old-access': 'user-1', 'new-access': 'user-1' }),
      'GET /sessions': ({ headers }) =>
        json({}, headers.get('Authorization') === 'Bearer new-access' ? 200 : 401),
      // The slow request left with the old bearer and answers only after the refresh is over.
      'GET /usage': async ({ headers }) => {
        if (headers.get('Authorization') === 'Bearer new-access') return json({});
        await slowHeld;
        return json({}, 401);
      },
      'POST /auth/refresh': () => json({ accessToken: 'new-access', refreshToken: 'new-refresh' }),
    });
    await selectSession();
    const slow = authFetchWithBearer(`${FAKE_ORIGIN}/usage`);
    expect((await authFetchWithBearer(`${FAKE_ORIGIN}/sessions`)).status).toBe(200);
    releaseSlow!();
    expect((await slow).status).toBe(200);
    expect(seen.filter((request) => request.path === '/auth/refresh')).toHaveLength(1);
  });

  it.each([
    { name: 'clears the record it knows and the recovery records', renewed: false, kept: null },
    {
      name: 'leaves a record another client renewed, and the recovery records',
      renewed: true,
      kept: renewedByTab,
    },
  ])('sign-out $name', async ({ renewed, kept }) => {
    await storeSession(stored);
    fakeFetch({ 'GET /me': me({ 'old-access': 'user-1' }) });
    await selectSession();
    const recoveryKeyName = 'tavrin.run-recovery.v2:ns';
    LocalStore.setItem(recoveryKeyName, '[]');
    if (renewed) await storeSession(renewedByTab);
    await signOut();
    expect(currentSnapshot()).toBeNull();
    expect(await readStoredSession()).toEqual(kept);
    expect(LocalStore.getItem(recoveryKeyName)).toBe(renewed ? '[]' : null);
  });
});
