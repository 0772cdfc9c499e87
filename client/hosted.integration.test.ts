// The desktop host's side of the client against a real tavrin-service: requests through the host's HTTP
// facility, desktop sign-in through the capture command, and the host's token file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serviceForClient, signedInRecord } from '../tests/support/client-service';
import { currentBearer, selectSession, setUnauthenticatedHandler } from './session/auth';
import { listSessions } from './endpoints/conversations';
import { revokeToken } from './endpoints/tokens';
import { readStoredSession } from './session/session-store';
import { setDesktopSignInFollowUp, signIn } from './session/sign-in';
import { createFakeHost, type FakeHost } from '../tests/support/fake-host';
import { submitSignInForm } from '../tests/support/service-flows';
import { checkHealth, isBrowserMode, isHosted, openExternal } from './transport';

const host: FakeHost = vi.hoisted(() => ({}) as FakeHost);
vi.mock('./host/index', async () => (await import('../tests/support/fake-host')).fakeHostModule(host));

const { service } = serviceForClient();

beforeEach(() => {
  Object.assign(host, createFakeHost());
  setDesktopSignInFollowUp(null);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** The loopback capture as the host does it: the user fills the form and the browser is redirected. */
function captureAs(email: string, changeState?: (state: string) => string) {
  return async (authorizeUrl: string) => {
    const redirect = new URL(await submitSignInForm(authorizeUrl, email));
    const state = redirect.searchParams.get('state') ?? '';
    return JSON.stringify({
      code: redirect.searchParams.get('code'),
      state: changeState ? changeState(state) : state,
    });
  };
}

describe('transport in the host', () => {
  it('sends requests through the host HTTP facility', async () => {
    expect(isHosted()).toBe(true);
    expect(isBrowserMode()).toBe(false);
    expect(await checkHealth()).toBe(true);
    expect(host.hostFetches).toBe(1);
  });

  it('opens addresses through the host, and in a new window without opener when that fails', async () => {
    const open = vi.fn();
    vi.stubGlobal('window', { open });
    await openExternal('https://example.com/a');
    expect(host.opened).toEqual(['https://example.com/a']);
    host.openFails = true;
    await openExternal('https://example.com/b');
    expect(open).toHaveBeenCalledWith('https://example.com/b', '_blank', 'noopener,noreferrer');
  });
});

describe('desktop sign-in', () => {
  it('captures the code on the loopback address, stores the record and starts the follow-up', async () => {
    const followUp = vi.fn(() => Promise.resolve());
    setDesktopSignInFollowUp(followUp);
    let authorizeAddress = '';
    const capture = captureAs('una@example.com');
    host.capture = (url) => {
      authorizeAddress = url;
      return capture(url);
    };

    const record = await signIn('sign-up');
    const query = new URL(authorizeAddress).searchParams;
    expect([...query.keys()]).toEqual(['redirect_uri', 'state', 'screen_hint']);
    expect(query.get('redirect_uri')).toBe('http://localhost:4747/callback');
    expect(record.user?.email).toBe('una@example.com');
    expect(await readStoredSession()).toEqual(record);
    expect(followUp).toHaveBeenCalledTimes(1);
    expect((await selectSession())?.principalId).toBe(record.user?.id);
  });

  it('stores nothing when the captured state differs', async () => {
    host.capture = captureAs('vic@example.com', () => 'forged');
    await expect(signIn()).rejects.toThrow(new Error('Login state mismatch — aborting.'));
    expect(host.sessionFile).toBeNull();
  });
});

describe('the host token file', () => {
  it('selects a user token as "pat" and signs out on its first 401 without refreshing', async () => {
    const minted = (await service.control('mint-token', { email: 'wes@example.com' })) as {
      token: string;
      id: string;
    };
    host.tokenFile = `${minted.token}\n`;
    const snapshot = await selectSession();
    expect(snapshot?.source).toBe('pat');
    expect(currentBearer()).toBe(minted.token);

    await revokeToken(minted.id);
    const handler = vi.fn();
    setUnauthenticatedHandler(handler);
    const spy = vi.spyOn(globalThis, 'fetch');
    await expect(listSessions()).rejects.toMatchObject({ status: 401 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(spy.mock.calls.map(([input]) => new URL(String(input)).pathname)).toEqual(['/sessions']);
  });

  it('selects any other token as "legacy"', async () => {
    host.tokenFile = (await signedInRecord(service, 'xia@example.com')).accessToken;
    expect((await selectSession())?.source).toBe('legacy');
  });
});
