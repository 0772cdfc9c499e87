// Sessions against a real tavrin-service, in browser mode (no host bridge in the page).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { requestsTo, serviceForClient, storeSignIn } from '../../tests/support/client-service';
import {
  authFetch,
  authFetchWithBearer,
  currentBearer,
  currentSnapshot,
  selectSession,
  setUnauthenticatedHandler,
} from './auth';
import { credentialIdentity, recoveryIdentity } from './credential-identity';
import { listSessions } from '../endpoints/conversations';
import { overridePageLocationForTests } from '../page';
import { readStoredSession, storeSession, type StoredSession } from './session-store';
import { completeSignIn, OAUTH_STATE_KEY, signIn, signOut } from './sign-in';
import { submitSignInForm, fakePage } from '../../tests/support/service-flows';
import { checkHealth } from '../transport';
import { createMemoryStore } from '../../tests/support/storage';

const { service, stores } = serviceForClient();

afterEach(() => {
  vi.restoreAllMocks();
  overridePageLocationForTests(null);
});

/** Signs in through the service's form as a browser would, ending on the "/callback" page. */
async function signInThroughBrowser(email: string): Promise<StoredSession> {
  const page = fakePage('http://localhost:5173/');
  void signIn('sign-in');
  await vi.waitFor(() => expect(page.assigned).toHaveLength(1));
  page.goTo(await submitSignInForm(page.assigned[0]!, email));
  return completeSignIn();
}

const storedSignIn = (email: string) => storeSignIn(service, email);

describe('browser sign-in', () => {
  it('signs in through the form and the callback, then selects that session', async () => {
    const record = await signInThroughBrowser('ada@example.com');
    expect(record.user?.email).toBe('ada@example.com');
    expect(record.refreshToken).toEqual(expect.any(String));
    expect(stores.tab.getItem(OAUTH_STATE_KEY)).toBeNull();
    expect(await readStoredSession()).toEqual(record);

    const snapshot = await selectSession();
    expect(snapshot).toMatchObject({
      source: 'workos',
      principalId: record.user?.id,
      apiOrigin: service.origin,
      sessionIdentity: await credentialIdentity('workos', service.origin, record.accessToken),
      recoveryIdentity: recoveryIdentity(record.user!.id, service.origin, 'workos'),
      bearerToken: record.accessToken,
    });
  });

  it('sends the page back to its own "/callback" and asks for the screen hint', async () => {
    const page = fakePage('http://localhost:5173/some/view');
    void signIn('sign-up');
    await vi.waitFor(() => expect(page.assigned).toHaveLength(1));
    const authorize = new URL(page.assigned[0]!);
    expect(authorize.origin).toBe(service.origin);
    expect(authorize.searchParams.get('redirect_uri')).toBe('http://localhost:5173/callback');
    expect(authorize.searchParams.get('screen_hint')).toBe('sign-up');
    expect(authorize.searchParams.get('state')).toBe(stores.tab.getItem(OAUTH_STATE_KEY));
  });

  it.each([
    [
      'a different state',
      (url: URL) => url.searchParams.set('state', 'forged'),
      'Login state mismatch — please try signing in again.',
    ],
    ['no code', (url: URL) => url.searchParams.delete('code'), 'No authorization code in the callback URL.'],
    [
      'an error description before the code',
      (url: URL) => {
        url.searchParams.set('error', 'access_denied');
        url.searchParams.set('error_description', 'The user said no');
      },
      'The user said no',
    ],
  ])('refuses a callback with %s and stores nothing', async (_name, change, text) => {
    const page = fakePage('http://localhost:5173/');
    void signIn();
    await vi.waitFor(() => expect(page.assigned).toHaveLength(1));
    const callback = new URL(await submitSignInForm(page.assigned[0]!, 'eve@example.com'));
    change(callback);
    page.goTo(callback.href);
    await expect(completeSignIn()).rejects.toThrow(text);
    expect(await readStoredSession()).toBeNull();
  });
});

describe('selection', () => {
  it('selects a stored session, and answers none without any credential', async () => {
    expect(await selectSession()).toBeNull();
    const record = await storedSignIn('bo@example.com');
    const snapshot = await selectSession();
    expect(snapshot?.principalId).toBe(record.user?.id);
    expect(currentBearer()).toBe(record.accessToken);
  });

  it('refreshes an expired stored session once at start and keeps the new record', async () => {
    const record = await storedSignIn('cy@example.com');
    await service.control('expire-tokens');
    const snapshot = await selectSession();
    const stored = await readStoredSession();
    expect(stored?.accessToken).not.toBe(record.accessToken);
    expect(stored?.refreshToken).not.toBe(record.refreshToken);
    expect(snapshot?.bearerToken).toBe(stored?.accessToken);
    // The identity names the credential the session was selected with.
    expect(snapshot?.sessionIdentity).toBe(
      await credentialIdentity('workos', service.origin, stored!.accessToken),
    );
  });

  it('passes on the 401 when the expired record has no refresh token', async () => {
    const record = await storedSignIn('di@example.com');
    await storeSession({ ...record, refreshToken: null });
    await service.control('expire-tokens');
    await expect(selectSession()).rejects.toMatchObject({ name: 'ApiClientError', status: 401 });
    expect(currentSnapshot()).toBeNull();
  });

  it('lets the latest of two overlapping selections win', async () => {
    await storedSignIn('fa@example.com');
    const first = selectSession();
    const second = selectSession();
    await expect(first).rejects.toMatchObject({ code: 'AUTH_GENERATION_SAFETY_CONFLICT' });
    const snapshot = await second;
    expect(currentSnapshot()?.generation).toBe(snapshot?.generation);
  });
});

describe('authenticated requests', () => {
  it('refreshes once for two concurrent 401s and retries both with the new token', async () => {
    await storedSignIn('gu@example.com');
    await selectSession();
    const before = currentBearer();
    await service.control('expire-tokens');
    // Hold the refresh long enough that both 401s arrive while it is still in flight.
    await service.control('delay', { ms: 1000, path: '/auth/refresh' });
    const spy = vi.spyOn(globalThis, 'fetch');

    const [a, b] = await Promise.all([listSessions(), listSessions()]);
    expect(a).toEqual([]);
    expect(b).toEqual([]);
    expect(requestsTo(spy, '/auth/refresh')).toBe(1);
    expect(requestsTo(spy, '/sessions')).toBe(4);
    expect(currentBearer()).not.toBe(before);
    expect((await readStoredSession())?.accessToken).toBe(currentBearer());
  });

  it('calls the unauthenticated handler and hands back the 401 when the refresh fails', async () => {
    await storedSignIn('ha@example.com');
    await selectSession();
    await service.control('expire-tokens');
    await service.control('fail', { path: '/auth/refresh', status: 401, code: 'invalid_grant' });
    const handler = vi.fn();
    setUnauthenticatedHandler(handler);
    const response = await authFetchWithBearer(`${service.origin}/sessions`);
    expect(response.status).toBe(401);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['another port', (origin: string) => `${origin.replace(/:\d+$/, ':1')}/sessions`],
    ['a longer port', (origin: string) => `${origin}0/sessions`],
    ['a look-alike host', (origin: string) => `${origin}.example.com/sessions`],
  ])('refuses %s before anything is sent', async (_name, address) => {
    await storedSignIn('io@example.com');
    await selectSession();
    const spy = vi.spyOn(globalThis, 'fetch');
    await expect(authFetchWithBearer(address(service.origin))).rejects.toMatchObject({
      code: 'AUTH_ORIGIN_SAFETY_CONFLICT',
      message: 'Authenticated request attempted to leave the pinned API origin',
    });
    expect(spy).not.toHaveBeenCalled();
  });

  it('sends requests without an Authorization header as they are', async () => {
    const response = await authFetch(`${service.origin}/health`);
    expect(response.ok).toBe(true);
  });

  it('fails a body read after sign-out, whole or by chunk', async () => {
    await storedSignIn('ju@example.com');
    await selectSession();
    const whole = await authFetchWithBearer(`${service.origin}/sessions`);
    const streamed = await authFetchWithBearer(`${service.origin}/sessions`);
    await signOut();
    const inactive = {
      code: 'AUTH_GENERATION_SAFETY_CONFLICT',
      message: 'Response belongs to an inactive authentication session',
    };
    await expect(whole.json()).rejects.toMatchObject(inactive);
    await expect(streamed.body!.getReader().read()).rejects.toMatchObject(inactive);
    expect(await readStoredSession()).toBeNull();
    await expect(listSessions()).rejects.toThrow('Not authenticated');
  });

  it('cancels a request when its caller or its session cancels it', async () => {
    await storedSignIn('ko@example.com');
    await selectSession();
    await service.control('delay', { ms: 3000, path: '/sessions', count: 2 });
    const caller = new AbortController();
    const byCaller = authFetchWithBearer(`${service.origin}/sessions`, { signal: caller.signal });
    const bySession = authFetchWithBearer(`${service.origin}/sessions`);
    caller.abort();
    await expect(byCaller).rejects.toMatchObject({ name: 'AbortError' });
    expect(currentSnapshot()).not.toBeNull();
    await signOut();
    await expect(bySession).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('fails without a session when the request carries an Authorization header', async () => {
    await expect(
      authFetch(`${service.origin}/sessions`, { headers: { Authorization: 'Bearer anything' } }),
    ).rejects.toMatchObject({ code: 'AUTH_SESSION_MISSING', message: 'No active authentication session' });
  });
});

describe('health probe', () => {
  it('answers true for a running service and false when it does not answer within 3000 ms', async () => {
    expect(await checkHealth()).toBe(true);
    await service.control('delay', { ms: 6000, path: '/health' });
    expect(await checkHealth()).toBe(false);
  });
});

describe('two clients sharing one stored session (two tabs)', () => {
  /** A second copy of the client in the same browser: its own modules, the same page storage. */
  async function secondTab() {
    vi.resetModules();
    const [tabAuth, tabConfig, tabStores, tabSignIn, tabStore] = await Promise.all([
      import('./auth'),
      import('../config'),
      import('../stores'),
      import('./sign-in'),
      import('./session-store'),
    ]);
    tabConfig.overrideServiceOriginForTests(service.origin);
    tabStores.replaceStores({ local: stores.local, tab: createMemoryStore() });
    const signedOut = vi.fn(() => void tabSignIn.signOut());
    tabAuth.setUnauthenticatedHandler(signedOut);
    return { auth: tabAuth, store: tabStore, signedOut };
  }

  it.each([
    ['one after the other', false, 1],
    // Both may spend the token at once; the one refused takes over what the other stored.
    ['at the same time', true, 2],
  ])(
    'renew an expired session between them, %s, and neither signs out',
    async (_name, together, refreshes) => {
      const record = await storedSignIn('two-tabs@example.com');
      const other = await secondTab();
      const signedOut = vi.fn(() => void signOut());
      setUnauthenticatedHandler(signedOut);
      await selectSession();
      await other.auth.selectSession();
      await service.control('expire-tokens');
      const spy = vi.spyOn(globalThis, 'fetch');

      const ask = (fetcher: typeof authFetchWithBearer) =>
        fetcher(`${service.origin}/sessions`).then((response) => response.status);
      const statuses = together
        ? await Promise.all([ask(authFetchWithBearer), ask(other.auth.authFetchWithBearer)])
        : [await ask(authFetchWithBearer), await ask(other.auth.authFetchWithBearer)];

      expect(statuses).toEqual([200, 200]);
      expect(signedOut).not.toHaveBeenCalled();
      expect(other.signedOut).not.toHaveBeenCalled();
      const stored = await readStoredSession();
      expect(stored?.accessToken).not.toBe(record.accessToken);
      expect(currentBearer()).toBe(stored?.accessToken);
      expect(other.auth.currentBearer()).toBe(stored?.accessToken);
      expect(requestsTo(spy, '/auth/refresh')).toBeLessThanOrEqual(refreshes);
    },
  );

  it('a tab that must sign out leaves the session the other tab just renewed', async () => {
    await storedSignIn('left-alone@example.com');
    const other = await secondTab();
    await selectSession();
    await other.auth.selectSession();
    await service.control('expire-tokens');
    expect((await other.auth.authFetchWithBearer(`${service.origin}/sessions`)).status).toBe(200);
    const renewed = await readStoredSession();
    stores.local.setItem('tavrin.run-recovery.v2:someone', '[]');

    await signOut();
    expect(await readStoredSession()).toEqual(renewed);
    expect(stores.local.getItem('tavrin.run-recovery.v2:someone')).toBe('[]');
    expect((await other.auth.authFetchWithBearer(`${service.origin}/sessions`)).status).toBe(200);
  });
});

describe('sign-out', () => {
  const refreshOnService = (refreshToken: string | null) =>
    fetch(`${service.origin}/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: refreshToken }),
    }).then((response) => response.status);

  it('ends the sign-in on the service too: neither its refresh token nor its access token works', async () => {
    const record = await storedSignIn('leaving@example.com');
    await selectSession();
    await signOut();

    expect(await readStoredSession()).toBeNull();
    // The service hears of it without the sign-out waiting for its answer.
    await vi.waitFor(async () => expect(await refreshOnService(record.refreshToken)).toBe(401));
    const me = await fetch(`${service.origin}/me`, {
      headers: { Authorization: `Bearer ${record.accessToken}` },
    });
    expect(me.status).toBe(401);
  });

  it('signs out here when the service cannot be reached, and leaves the service as it was', async () => {
    const record = await storedSignIn('offline@example.com');
    await selectSession();
    const unreachable = vi.spyOn(globalThis, 'fetch').mockRejectedValue(new TypeError('Failed to fetch'));
    const warning = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await signOut();

    expect(await readStoredSession()).toBeNull();
    expect(currentSnapshot()).toBeNull();
    await vi.waitFor(() =>
      expect(warning).toHaveBeenCalledWith(
        '[session] the service could not end the sign-in:',
        expect.anything(),
      ),
    );
    expect(unreachable).toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(await refreshOnService(record.refreshToken)).toBe(200);
  });
});
