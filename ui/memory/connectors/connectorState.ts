// The connectors' shared rules as plain functions: which connections count, how the dialog's rows
// are made, and which action each row offers.
import type { Connection, ConnectorCatalogEntry } from '../../../client/endpoints/connectors';
import { isServiceRefusal } from '../../../client/endpoints/request';

export const POLL_INTERVAL_MS = 3000;
/** The onboarding card gives up after two minutes of waiting on the browser. */
export const CARD_POLL_LIMIT = 40;
export const LOAD_CACHE_MS = 60000;

export interface Connector {
  id: string;
  name: string;
  oauth: boolean;
  apiKeyHelp?: string;
}

export interface ConnectorRow extends Connector {
  connected: boolean;
}

/** A catalog entry the dialog can show; one without an id or a name is left out. */
export function readConnector(entry: ConnectorCatalogEntry): Connector | null {
  const { id, name, authType, apiKeyHelp } = entry;
  if (typeof id !== 'string' || typeof name !== 'string') return null;
  const connector: Connector = { id, name, oauth: authType === 'oauth2' };
  if (typeof apiKeyHelp === 'string' && apiKeyHelp !== '') connector.apiKeyHelp = apiKeyHelp;
  return connector;
}

export function isConnected(connections: readonly Connection[], id: string): boolean {
  return connections.some((connection) => connection.id === id && connection.connected === true);
}

/** One row per catalog entry, in the catalog's order; connections the catalog does not name are not shown. */
export function connectorRows(
  catalog: readonly ConnectorCatalogEntry[],
  connections: readonly Connection[],
): ConnectorRow[] {
  return catalog
    .map(readConnector)
    .filter((connector): connector is Connector => connector !== null)
    .map((connector) => ({ ...connector, connected: isConnected(connections, connector.id) }));
}

export interface RowContext {
  busyId: string | null;
  waitingId: string | null;
  formId: string | null;
}

export type RowAction =
  | { kind: 'disconnect'; disabled: boolean }
  | { kind: 'cancel-waiting' }
  | { kind: 'authorize'; disabled: boolean }
  | { kind: 'open-form'; disabled: boolean }
  | { kind: 'none' };

/** The first rule that applies picks the row's one action. */
export function rowAction(row: ConnectorRow, context: RowContext): RowAction {
  const busy = context.busyId === row.id;
  if (row.connected) return { kind: 'disconnect', disabled: busy };
  if (context.waitingId === row.id) return { kind: 'cancel-waiting' };
  if (row.oauth) return { kind: 'authorize', disabled: busy || context.waitingId !== null };
  if (context.formId !== row.id) return { kind: 'open-form', disabled: busy };
  return { kind: 'none' };
}

/** Whether a load may be skipped: one succeeded less than a minute ago. */
export function loadIsFresh(lastLoadedAt: number, now: number): boolean {
  return lastLoadedAt > 0 && now - lastLoadedAt < LOAD_CACHE_MS;
}

/**
 * What to show for a failure: the service's own words when it refused, else the view's fallback text;
 * never a status line or a transport failure's wording.
 */
export function messageOf(error: unknown, fallback: string): string {
  return isServiceRefusal(error) && error instanceof Error && error.message ? error.message : fallback;
}

/** Said when the user turned the browser authorisation down: the wait is over. */
export function declinedText(name: string): string {
  return `${name} wasn't connected: access was declined in the browser.`;
}
