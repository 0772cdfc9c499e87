// The client's integration suites against a real tavrin-service: one service per file on a free port
// with the client pointed at it, every test begun signed out with fresh stores and a reset service, and
// one way to arrive signed in.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import * as auth from '../../client/session/auth';
import { overrideServiceOriginForTests } from '../../client/config';
import * as sessionStore from '../../client/session/session-store';
import type { StoredSession } from '../../client/session/session-store';
import { startService, type RunningService, type StartServiceOptions } from './service.mjs';
import { freshStores, type FakeStorage } from './storage';

export interface ClientService {
  /** The suite's service; its members reach the running one from inside tests and hooks. */
  readonly service: RunningService;
  /** The fresh local and tab stores of the current test. */
  readonly stores: { readonly local: FakeStorage; readonly tab: FakeStorage };
}

function inTests<T>(value: T | undefined, what: string): T {
  if (value === undefined) throw new Error(`${what} exists only inside tests and hooks`);
  return value;
}

/** Registers the suite's hooks; call once at the top of a test file. */
export function serviceForClient(opts: StartServiceOptions = {}): ClientService {
  let running: RunningService | undefined;
  let current: { local: FakeStorage; tab: FakeStorage } | undefined;
  const peer = () => inTests(running, 'the service');

  beforeAll(async () => {
    running = await startService({ testControls: true, paceMs: 0, ...opts });
    overrideServiceOriginForTests(running.origin);
  });

  afterAll(async () => {
    overrideServiceOriginForTests(null);
    await running?.stop();
  });

  beforeEach(async () => {
    current = freshStores();
    auth.deactivateSession();
    auth.setUnauthenticatedHandler(null);
    await peer().control('reset');
  });

  // Forwarders, so a suite can name `service` at its top before the hooks have started it.
  const service: RunningService = {
    get origin() {
      return peer().origin;
    },
    get port() {
      return peer().port;
    },
    get dataDir() {
      return peer().dataDir;
    },
    json: (...args) => peer().json(...args),
    control: (...args) => peer().control(...args),
    stop: () => peer().stop(),
    restart: () => peer().restart(),
    kill: () => peer().kill(),
  };
  const stores = {
    get local() {
      return inTests(current, 'the stores').local;
    },
    get tab() {
      return inTests(current, 'the stores').tab;
    },
  };
  return { service, stores };
}

/** How many of a spied fetch's calls went to `path`. */
export function requestsTo(spy: { mock: { calls: unknown[][] } }, path: string): number {
  return spy.mock.calls.filter(([input]) => new URL(String(input)).pathname === path).length;
}

/** The client modules a sign-in goes through; tests that reload the client pass their fresh copies. */
export interface SessionModules {
  auth: Pick<typeof auth, 'selectSession'>;
  sessionStore: Pick<typeof sessionStore, 'storeSession'>;
}

const loadedModules: SessionModules = { auth, sessionStore };

/** Tokens for `email` from the service's test control, as the record the client keeps. */
export async function signedInRecord(service: RunningService, email: string): Promise<StoredSession> {
  const tokens = (await service.control('sign-in', { email })) as Omit<StoredSession, 'obtainedAt'>;
  return { ...tokens, obtainedAt: new Date().toISOString() };
}

/** Stores a signed-in session for `email`, as a finished sign-in leaves it, without selecting it. */
export async function storeSignIn(
  service: RunningService,
  email: string,
  modules: SessionModules = loadedModules,
): Promise<StoredSession> {
  const record = await signedInRecord(service, email);
  await modules.sessionStore.storeSession(record);
  return record;
}

/** Signs `email` in and selects the session; answers the bearer the client now sends. */
export async function signInAs(
  service: RunningService,
  email: string,
  modules: SessionModules = loadedModules,
): Promise<string> {
  await storeSignIn(service, email, modules);
  const snapshot = await modules.auth.selectSession();
  if (!snapshot) throw new Error(`no session selected after signing in ${email}`);
  return snapshot.bearerToken;
}
