// The watch agent: the background program beside the host that feeds local coding sessions to the
// service. The host only runs it (status, install, uninstall) and writes its credential file; this
// module asks for those and provisions the agent with a token of its own.
import { serviceOrigin } from '../config';
import { createToken, listTokens, revokeToken, type AccessToken } from '../endpoints/tokens';
import { currentSnapshot } from '../session/auth';
import { invoke, isHosted } from './index';

export type WatchAgentStatus = 'running' | 'installed' | 'not-installed' | 'unavailable';

/** The name of the access token the agent sends with; earlier ones are revoked on each provisioning. */
export const AGENT_TOKEN_NAME = 'Desktop ingest daemon';
export const DESKTOP_ONLY_TEXT = 'The ingest daemon is desktop-only.';
export const AUTO_INSTALL_WARNING = '[daemon] auto-install skipped:';

// At one position "running" is tried before "installed" before "not-installed"; the earliest
// position wins. Case matters: the agent prints its line in lower case.
const STATUS_LINE = /watch agent:\s*(running|installed|not-installed)/;

/** The state the agent's status output names, or "not-installed" when it names none. */
export function parseWatchAgentStatus(text: string): WatchAgentStatus {
  const match = STATUS_LINE.exec(text);
  return (match?.[1] as WatchAgentStatus | undefined) ?? 'not-installed';
}

/** What the agent's status tells beyond its state. */
export interface WatchAgentState {
  status: WatchAgentStatus;
  /** The service refused the agent's token (revoked, or the account changed): nothing uploads. */
  tokenRejected: boolean;
  /** This machine's install id, which names it among the user's devices; null when unknown. */
  installId: string | null;
  /** Why the agent could not be asked (missing, crashing); null in a browser or when it answered. */
  problem: string | null;
}

const REJECTED_LINE = /^credential: rejected$/m;
const INSTALL_ID_LINE = /^install id: ([0-9A-Za-z-]{1,200})$/m;

/** The state line, and the lines after it that name a refused credential and the install id. */
export function parseWatchAgentState(text: string): WatchAgentState {
  return {
    status: parseWatchAgentStatus(text),
    tokenRejected: REJECTED_LINE.test(text),
    installId: INSTALL_ID_LINE.exec(text)?.[1] ?? null,
    problem: null,
  };
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The install id never changes on a machine: it is asked of the agent once.
let knownInstallId: string | null = null;

/** Never fails: no host answers "unavailable"; a status command that fails carries its reason. */
export async function readWatchAgentState(): Promise<WatchAgentState> {
  if (!isHosted()) return { status: 'unavailable', tokenRejected: false, installId: null, problem: null };
  try {
    const state = parseWatchAgentState(String(await invoke<string>('watch_daemon_status')));
    if (state.installId !== null) knownInstallId = state.installId;
    return state;
  } catch (error) {
    return {
      status: 'unavailable',
      tokenRejected: false,
      installId: null,
      problem: messageOf(error) || 'no answer',
    };
  }
}

/** Never fails: no host, or a status command that fails, answers "unavailable". */
export async function readWatchAgentStatus(): Promise<WatchAgentStatus> {
  return (await readWatchAgentState()).status;
}

/** This machine's install id as the agent keeps it, or null (a browser, no working agent). */
export async function thisInstallId(): Promise<string | null> {
  if (knownInstallId === null && isHosted()) await readWatchAgentState();
  return knownInstallId;
}

/** Writes the agent's token into its credential file; failures pass through. */
export async function storeAgentCredential(token: string): Promise<void> {
  if (!isHosted()) return;
  await invoke<null>('store_daemon_credential', { token });
}

/** Installs (or re-installs) the agent for the service at `memoryUrl`; answers what it printed. */
export async function installWatchAgent(memoryUrl: string): Promise<string> {
  if (!isHosted()) throw new Error(DESKTOP_ONLY_TEXT);
  return String(await invoke<string>('install_watch_daemon', { memoryUrl }));
}

/**
 * Asks the host to end the install it runs: it kills the agent's install and removes what the install
 * left. Never fails; the install's own answer says how it ended.
 */
export async function cancelWatchAgentInstall(): Promise<void> {
  if (!isHosted()) return;
  await invoke<null>('cancel_watch_daemon_install').catch(() => undefined);
}

/** Stops and removes the agent; failures pass through. */
export async function uninstallWatchAgent(): Promise<void> {
  if (!isHosted()) return;
  await invoke<string>('uninstall_watch_daemon');
}

function isLive(token: AccessToken): boolean {
  return token.revoked_at === undefined || token.revoked_at === null || token.revoked_at === '';
}

export const TURN_ON_CANCELLED = 'Turning on was cancelled.';

/** A failed provisioning, with the state the agent was last seen in. */
export class ProvisionError extends Error {
  constructor(
    message: string,
    readonly state: WatchAgentState,
  ) {
    super(message);
  }
}

function stopIfCancelled(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(TURN_ON_CANCELLED);
}

function aborted(signal: AbortSignal): Promise<void> {
  return new Promise<void>((resolve) => {
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', () => resolve(), { once: true });
  });
}

// A cancel stops waiting for `work` at once and, with `onCancel`, also asks the host to stop it.
function untilCancelled<T>(
  work: Promise<T>,
  signal: AbortSignal | undefined,
  onCancel?: () => void,
): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const cancel = () => {
      onCancel?.();
      reject(new Error(TURN_ON_CANCELLED));
    };
    if (signal.aborted) return cancel();
    signal.addEventListener('abort', cancel, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', cancel));
  });
}

// A cancel reaches the host, which kills the install and removes what it left; the flow waits for the
// install to end, so the token it made is revoked only once nothing runs with it. An install the host
// had not started when the cancel came runs to its end and is then undone here.
async function installUnlessCancelled(signal: AbortSignal | undefined): Promise<string> {
  const install = installWatchAgent(serviceOrigin());
  if (!signal) return install;
  const settled = install.then(
    () => 'installed' as const,
    () => 'ended' as const,
  );
  const first = await Promise.race([settled, aborted(signal).then(() => 'cancelled' as const)]);
  if (first !== 'cancelled') return install;
  await cancelWatchAgentInstall();
  if ((await settled) === 'installed') await uninstallWatchAgent().catch(() => undefined);
  throw new Error(TURN_ON_CANCELLED);
}

async function provisionOnce(signal?: AbortSignal): Promise<WatchAgentState> {
  const state = await readWatchAgentState();
  if (state.status === 'unavailable') {
    throw new ProvisionError(state.problem ?? 'The watch agent is not available.', state);
  }
  // The token made here, until the agent runs with it: a flow that fails or is cancelled revokes it,
  // so no live token is left that nothing uses.
  let created: string | null = null;
  try {
    // A refused token (revoked on the service) is replaced like a missing one.
    if (state.status === 'not-installed' || state.tokenRejected) {
      const tokens = await listTokens().catch(() => [] as AccessToken[]);
      await Promise.all(
        tokens
          .filter((token) => token.name === AGENT_TOKEN_NAME && isLive(token))
          .map((token) => revokeToken(token.id).catch(() => undefined)),
      );
      stopIfCancelled(signal);
      const answer = await createToken(AGENT_TOKEN_NAME);
      if (typeof answer.id === 'string') created = answer.id;
      // Writing "undefined" as the credential would leave an agent that can never authenticate.
      if (typeof answer.token !== 'string' || answer.token === '') {
        throw new Error('The service answered no token for the watch agent');
      }
      stopIfCancelled(signal);
      await storeAgentCredential(answer.token);
    }
    stopIfCancelled(signal);
    await installUnlessCancelled(signal);
    created = null;
    const after = await readWatchAgentState();
    // A status read that fails leaves the status as it was.
    return after.status === 'unavailable' ? state : after;
  } catch (error) {
    if (created !== null) await revokeToken(created).catch(() => undefined);
    throw new ProvisionError(messageOf(error), state);
  }
}

// Two flows at once (the one after sign-in, and "Turn on" pressed meanwhile) would each revoke the
// other's token, and the credential written last could be the revoked one: a flow started while
// another runs for the same session joins it instead.
let inFlight: { session: string; state: Promise<WatchAgentState> } | null = null;

function provisionShared(signal?: AbortSignal): Promise<WatchAgentState> {
  const session = currentSnapshot()?.sessionIdentity ?? '';
  // The user cancelling turning on cancels the install it joined, too.
  if (inFlight?.session === session) {
    return untilCancelled(inFlight.state, signal, () => void cancelWatchAgentInstall());
  }
  const state = provisionOnce(signal).finally(() => {
    if (inFlight?.state === state) inFlight = null;
  });
  inFlight = { session, state };
  return state;
}

/**
 * Gives a missing agent, or one whose token the service refuses, a fresh token of its own (revoking
 * the ones left by earlier installs) and installs it for the current service; an installed agent is
 * only installed again, so it follows the current address. Never fails: trouble is written to the
 * console and the last known status answered.
 */
export async function provisionWatchAgent(): Promise<WatchAgentStatus> {
  if (!isHosted()) return 'unavailable';
  try {
    return (await provisionShared()).status;
  } catch (error) {
    if (!(error instanceof ProvisionError)) throw error;
    if (error.state.status !== 'unavailable') console.warn(AUTO_INSTALL_WARNING, error.message);
    return error.state.status;
  }
}

/**
 * The same flow for a user who asked for it: fails with the reason (a ProvisionError). Aborting
 * `signal` cancels it: the host stops the install and removes what it left, and the token made for it
 * is revoked.
 */
export async function turnOnWatchAgent(signal?: AbortSignal): Promise<WatchAgentState> {
  if (!isHosted()) throw new Error(DESKTOP_ONLY_TEXT);
  return provisionShared(signal);
}
