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

/** Never fails: no host, or a status command that fails, answers "unavailable". */
export async function readWatchAgentStatus(): Promise<WatchAgentStatus> {
  if (!isHosted()) return 'unavailable';
  try {
    return parseWatchAgentStatus(String(await invoke<string>('watch_daemon_status')));
  } catch {
    return 'unavailable';
  }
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

/** Stops and removes the agent; failures pass through. */
export async function uninstallWatchAgent(): Promise<void> {
  if (!isHosted()) return;
  await invoke<string>('uninstall_watch_daemon');
}

function isLive(token: AccessToken): boolean {
  return token.revoked_at === undefined || token.revoked_at === null || token.revoked_at === '';
}

async function provisionOnce(): Promise<WatchAgentStatus> {
  let status = await readWatchAgentStatus();
  if (status === 'unavailable') return status;
  try {
    if (status === 'not-installed') {
      const tokens = await listTokens().catch(() => [] as AccessToken[]);
      await Promise.all(
        tokens
          .filter((token) => token.name === AGENT_TOKEN_NAME && isLive(token))
          .map((token) => revokeToken(token.id).catch(() => undefined)),
      );
      const created = await createToken(AGENT_TOKEN_NAME);
      // Writing "undefined" as the credential would leave an agent that can never authenticate.
      if (typeof created.token !== 'string' || created.token === '') {
        throw new Error('The service answered no token for the watch agent');
      }
      await storeAgentCredential(created.token);
    }
    await installWatchAgent(serviceOrigin());
    status = await readWatchAgentStatus();
  } catch (error) {
    console.warn(AUTO_INSTALL_WARNING, error instanceof Error ? error.message : String(error));
  }
  return status;
}

// Two flows at once (the one after sign-in, and "Turn on" pressed meanwhile) would each revoke the
// other's token, and the credential written last could be the revoked one: a flow started while
// another runs for the same session joins it instead.
let inFlight: { session: string; status: Promise<WatchAgentStatus> } | null = null;

/**
 * Gives a missing agent a fresh token of its own (revoking the ones left by earlier installs) and
 * installs it for the current service; an installed agent is only installed again, so it follows the
 * current address. Never fails: trouble is written to the console and the last known status answered.
 */
export function provisionWatchAgent(): Promise<WatchAgentStatus> {
  if (!isHosted()) return Promise.resolve('unavailable');
  const session = currentSnapshot()?.sessionIdentity ?? '';
  if (inFlight?.session === session) return inFlight.status;
  const status = provisionOnce().finally(() => {
    if (inFlight?.status === status) inFlight = null;
  });
  inFlight = { session, status };
  return status;
}
