import { openExternal } from '../transport';
import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest } from './request';
import { isObject, listOf } from './validate';

export type ConnectorCatalogEntry = Record<string, unknown>;
export type Connection = Record<string, unknown>;

export async function fetchConnectorCatalog(): Promise<ConnectorCatalogEntry[]> {
  const response = await serviceRequest('/connections/catalog', { timeoutMs: 5000 });
  expectOkOrText(response, 'Failed to fetch connector catalog: {status}');
  return listOf((await readObject(response)).catalog, isObject);
}

export async function fetchConnections(): Promise<Connection[]> {
  const response = await serviceRequest('/connections', { timeoutMs: 5000 });
  expectOkOrText(response, 'Failed to fetch connections: {status}');
  return listOf((await readObject(response)).connections, isObject);
}

export async function connectConnector(connectorId: string, apiKey: string): Promise<void> {
  const response = await serviceRequest(`/connections/${segment(connectorId)}`, {
    method: 'POST',
    json: { apiKey },
    timeoutMs: 10000,
  });
  await expectOkOrError(response, 'Failed to connect: {status}');
}

export async function disconnectConnector(connectorId: string): Promise<void> {
  const response = await serviceRequest(`/connections/${segment(connectorId)}`, {
    method: 'DELETE',
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to disconnect: {status}');
}

/** Starts a connector's browser authorisation and opens its address outside the application. */
export async function startConnectorOAuth(connectorId: string): Promise<void> {
  const response = await serviceRequest(`/connections/oauth/${segment(connectorId)}/start`, {
    method: 'POST',
    timeoutMs: 10000,
  });
  await expectOkOrError(response, `Couldn't start ${connectorId} connection ({status})`);
  const url = (await readObject(response)).url;
  if (typeof url === 'string') await openExternal(url);
}

/** Whether the user turned the connector's browser authorisation down (the service lists it so). */
export function isDeclined(connections: readonly Connection[], connectorId: string): boolean {
  return connections.some((connection) => connection.id === connectorId && connection.declined === true);
}
