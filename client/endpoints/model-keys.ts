import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';
import { isBoolean, isText, listOf, optional, shape } from './validate';

const SET_ACTIVE_FAILED = 'Failed to set active source: {status}';

export interface ModelKey {
  provider: string;
  configured: boolean;
  updatedAt?: string | null;
  [key: string]: unknown;
}

/** "local" or a provider's name. */
const isSource = (value: unknown): value is string => isText(value) && value !== '';

const isModelKey = shape<ModelKey>({ provider: isText, configured: isBoolean, updatedAt: optional(isText) });

export async function fetchModelKeys(): Promise<Json & { keys: ModelKey[]; activeSource?: string }> {
  const response = await serviceRequest('/model-keys', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch model keys: {status}');
  const { activeSource, ...body } = await readObject(response);
  // A source that is not text would be shown and sent back as the active one; it is left out instead.
  return {
    ...body,
    keys: listOf(body.keys, isModelKey),
    ...(isSource(activeSource) ? { activeSource } : {}),
  };
}

export async function saveModelKey(provider: string, apiKey: string): Promise<void> {
  const response = await serviceRequest(`/model-keys/${segment(provider)}`, {
    method: 'POST',
    json: { apiKey },
    timeoutMs: 10000,
  });
  await expectOkOrError(response, 'Failed to save key: {status}');
}

export async function deleteModelKey(provider: string): Promise<void> {
  const response = await serviceRequest(`/model-keys/${segment(provider)}`, {
    method: 'DELETE',
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to delete key: {status}');
}

export async function setActiveModelKeySource(source: string): Promise<string> {
  const response = await serviceRequest('/model-keys/active', {
    method: 'PUT',
    json: { source },
    timeoutMs: 10000,
  });
  expectOkOrText(response, SET_ACTIVE_FAILED);
  const { activeSource } = await readObject(response);
  // An answer without the new source is no confirmation: the choice shown must be what the service holds.
  if (!isSource(activeSource))
    throw new Error(SET_ACTIVE_FAILED.replace('{status}', String(response.status)));
  return activeSource;
}
