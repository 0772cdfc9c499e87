import { expectOkOrError, readObject, serviceRequest, type Json } from './request';

/**
 * Uploads an export's conversations JSON text for the service to take in. Large bodies come as their
 * UTF-8 bytes, so the text is never copied into a string and back.
 */
export async function uploadHistory(source: string, conversationsJson: string | Uint8Array): Promise<Json> {
  const query = new URLSearchParams({ source }).toString();
  const response = await serviceRequest(`/ingest/upload?${query}`, {
    method: 'POST',
    rawJson: conversationsJson,
    timeoutMs: 120000,
  });
  await expectOkOrError(response, 'Upload failed ({status})');
  return readObject(response);
}
