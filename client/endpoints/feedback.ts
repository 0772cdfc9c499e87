import { FeedbackUnavailableError } from '../errors';
import { expectOkOrError, readObject, serviceRequest, type Json } from './request';

export async function sendFeedback(message: string, kind: string): Promise<Json> {
  const response = await serviceRequest('/feedback', {
    method: 'POST',
    json: { message, kind },
    timeoutMs: 20000,
  });
  if (response.status === 503) {
    void response.body?.cancel().catch(() => undefined);
    throw new FeedbackUnavailableError();
  }
  await expectOkOrError(response, 'Failed to send feedback: {status}');
  return readObject(response);
}
