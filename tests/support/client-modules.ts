// For integration tests against a real tavrin-service: the client modules loaded fresh (so a test can
// simulate an application restart with vi.resetModules), a signed-in session, and the service's own
// record of a reply to compare with.
import { afterAll, beforeAll, vi } from 'vitest';
import { signInThroughForm, startService, type RunningService } from './service.mjs';
import { installPageStorage } from './storage';
import type { AuthSnapshot } from '../../client/session/auth';
import type { MessageBlock } from '../../client/conversation/types';

export async function loadClient() {
  const [auth, config, sessionStore, stores, recovery, conversation, runs] = await Promise.all([
    import('../../client/session/auth'),
    import('../../client/config'),
    import('../../client/session/session-store'),
    import('../../client/stores'),
    import('../../client/recovery/index'),
    import('../../client/conversation/index'),
    import('../../client/runs/index'),
  ]);
  return { auth, config, sessionStore, stores, recovery, conversation, runs };
}

export type Client = Awaited<ReturnType<typeof loadClient>>;

/**
 * A client as a fresh start of the application has it: new page storage, freshly loaded modules, and a
 * new user (named after `label`) signed in through the service's form. The service is reset afterwards.
 */
export async function startSignedInClient(
  service: RunningService,
  label: string,
): Promise<{ client: Client; snapshot: AuthSnapshot }> {
  installPageStorage();
  vi.resetModules();
  const client = await loadClient();
  const snapshot = await signIn(
    client,
    service,
    `${label}-${Math.random().toString(16).slice(2)}@example.com`,
  );
  await service.control('reset');
  return { client, snapshot };
}

/**
 * Services with test controls, one per named pace (ms between streamed pieces), started before the
 * file's tests and stopped after them. `signedIn(name)` starts a fresh client signed in to that one
 * (see startSignedInClient) and answers it with the service and the session's recovery namespace.
 */
export function pacedServices<Name extends string>(paces: Record<Name, number>, label: string) {
  const running = new Map<Name, RunningService>();
  beforeAll(async () => {
    const names = Object.keys(paces) as Name[];
    const started = await Promise.all(
      names.map((name) => startService({ testControls: true, paceMs: paces[name] })),
    );
    names.forEach((name, i) => running.set(name, started[i]!));
  });
  afterAll(async () => {
    await Promise.all([...running.values()].map((service) => service.stop()));
  });
  return {
    async signedIn(name: Name): Promise<{ service: RunningService; client: Client; namespace: string }> {
      const service = running.get(name)!;
      const { client, snapshot } = await startSignedInClient(service, label);
      const namespace = await client.recovery.deriveRecoveryNamespace(snapshot.recoveryIdentity);
      return { service, client, namespace };
    },
  };
}

/** Signs in through the service's form, stores the session as the browser would, and selects it. */
export async function signIn(client: Client, service: RunningService, email: string): Promise<AuthSnapshot> {
  const tokens = await signInThroughForm(service.origin, email);
  await client.sessionStore.storeSession({
    accessToken: tokens.accessToken,
    refreshToken: tokens.refreshToken,
    user: tokens.user,
    obtainedAt: new Date().toISOString(),
  });
  return selectStored(client, service);
}

/** What a restarted application does first: point at the service and select the stored session. */
export async function selectStored(client: Client, service: RunningService): Promise<AuthSnapshot> {
  client.config.overrideServiceOriginForTests(service.origin);
  const snapshot = await client.auth.selectSession();
  if (!snapshot) throw new Error('no stored session to select');
  return snapshot;
}

/** Text blocks joined, tool blocks as their call id: what must match the service's record exactly. */
export function replyText(blocks: readonly MessageBlock[]): string {
  return blocks.map((block) => (block.kind === 'text' ? block.content : `[tool ${block.id}]`)).join('');
}

interface HistoryRow {
  role: string;
  runId?: string;
  blocks?: MessageBlock[];
}

/**
 * The reply the service stored for a run. A turn can complete on the reply's done before the run has
 * ended and its row is written, so this waits a little for the row to appear.
 */
export async function storedReply(origin: string, bearer: string, threadId: string, runId?: string) {
  for (let attempt = 0; ; attempt += 1) {
    const response = await fetch(`${origin}/sessions/${encodeURIComponent(threadId)}`, {
      headers: { Authorization: `Bearer ${bearer}` },
    });
    if (!response.ok) throw new Error(`history answered ${response.status}`);
    const body = (await response.json()) as { messages: HistoryRow[] };
    const rows = body.messages.filter(
      (m) => m.role === 'assistant' && (runId === undefined || m.runId === runId),
    );
    const row = rows.at(-1);
    if (row?.blocks) {
      return { text: replyText(row.blocks), ids: row.blocks.map((b) => b.id), rows: body.messages };
    }
    if (attempt >= 50) throw new Error('no stored assistant reply');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Runs of the signed-in user as the service lists them. */
export async function serviceRuns(origin: string, bearer: string) {
  const response = await fetch(`${origin}/runs?limit=500`, {
    headers: { Authorization: `Bearer ${bearer}` },
  });
  return ((await response.json()) as { runs: { id: string; threadId: string; state: string }[] }).runs;
}

/** A small seeded generator, so a failing schedule can be replayed exactly. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export async function waitUntil(check: () => boolean, timeoutMs = 20000): Promise<void> {
  const started = Date.now();
  while (!check()) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not reached in time');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
