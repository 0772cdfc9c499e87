import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';
import { isBoolean, isText, listOf, optional, shape } from './validate';

export interface ModelKey {
  provider: string;
  configured: boolean;
  updatedAt?: string | null;
  [key: string]: unknown;
}

const isModelKey = shape<ModelKey>({ provider: isText, configured: isBoolean, updatedAt: optional(isText) });

export async function fetchModelKeys(): Promise<Json & { keys: ModelKey[]; activeSource?: string }> {
  const response = await serviceRequest('/model-keys', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch model keys: {status}');
  const body = await readObject(response);
  return { ...body, keys: listOf(body.keys, isModelKey) };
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
  expectOkOrText(response, 'Failed to set active source: {status}');
  return (await readObject(response)).activeSource as string;
}
