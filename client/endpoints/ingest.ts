import { expectOkOrError, readObject, segment, serviceRequest, type Json } from './request';
import { isObject } from './validate';

const UPLOAD_TIMEOUT_MS = 120000;

/**
 * Uploads one piece of an export's conversations JSON for the service to take in. A Blob goes to the
 * request as it is, so the page never copies its bytes. `receipt` names this upload, so that after a
 * timeout the service can be asked whether it finished it.
 */
export async function uploadHistory(
  source: string,
  conversationsJson: string | Uint8Array | Blob,
  receipt?: string,
  timeoutMs = UPLOAD_TIMEOUT_MS,
): Promise<Json> {
  const query = new URLSearchParams({ source }).toString();
  const response = await serviceRequest(`/ingest/upload?${query}`, {
    method: 'POST',
    rawJson: conversationsJson,
    timeoutMs,
    ...(receipt === undefined ? {} : { headers: { 'Idempotency-Key': receipt } }),
  });
  await expectOkOrError(response, 'Upload failed ({status})');
  return readObject(response);
}

/** What the service knows of a named upload: still working, done (with its answer), or never seen. */
export type UploadReceipt =
  | { state: 'working' }
  | { state: 'done'; answer: Json }
  | { state: 'failed'; error: string }
  | { state: 'unknown' };

export async function uploadReceipt(receipt: string): Promise<UploadReceipt> {
  const response = await serviceRequest(`/ingest/receipts/${segment(receipt)}`, { timeoutMs: 15000 });
  if (response.status === 404) {
    void response.body?.cancel().catch(() => undefined);
    return { state: 'unknown' };
  }
  await expectOkOrError(response, 'Upload failed ({status})');
  const body = await readObject(response);
  if (body.state === 'done' && isObject(body.answer)) return { state: 'done', answer: body.answer };
  if (body.state === 'failed') {
    return { state: 'failed', error: typeof body.error === 'string' ? body.error : '' };
  }
  return { state: 'working' };
}
