import { usagePeriod, usageQuery } from './usage-period';
import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';
import { isNumber, isText } from './validate';
export * from './usage-period';

export async function fetchUsage(range: string = '30d', now: Date = new Date()): Promise<Json> {
  const response = await serviceRequest(`/usage?${usageQuery(usagePeriod(range, now))}`, {
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to fetch usage: {status}');
  return readObject(response);
}

export interface SessionUsage {
  threadId: string;
  costUsd: number;
  calls: number;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  [key: string]: unknown;
}

export async function fetchSessionUsage(threadId: string, signal?: AbortSignal): Promise<SessionUsage> {
  const response = await serviceRequest(`/usage/sessions/${segment(threadId)}`, { timeoutMs: 10000, signal });
  expectOkOrText(response, 'Failed to fetch session usage: {status}');
  const body = await readObject(response);
  const count = (key: string) => {
    const value = body[key];
    return isNumber(value) ? value : 0;
  };
  return {
    ...body,
    threadId: isText(body.threadId) ? body.threadId : threadId,
    costUsd: count('costUsd'),
    calls: count('calls'),
    inputTokens: count('inputTokens'),
    outputTokens: count('outputTokens'),
    cacheReadTokens: count('cacheReadTokens'),
    cacheWriteTokens: count('cacheWriteTokens'),
  };
}

export async function fetchBilling(): Promise<Json> {
  const response = await serviceRequest('/billing', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch billing: {status}');
  return readObject(response);
}

/** The settings views send no return address; the service's page leads back on its own. */
export async function startCheckout(planId: string, returnUrl?: string): Promise<string> {
  const response = await serviceRequest('/billing/checkout', {
    method: 'POST',
    json: { planId, returnUrl },
    timeoutMs: 20000,
  });
  await expectOkOrError(response, 'Failed to start checkout: {status}');
  return (await readObject(response)).url as string;
}

export async function openBillingPortal(returnUrl?: string): Promise<string> {
  const response = await serviceRequest('/billing/portal', {
    method: 'POST',
    json: { returnUrl },
    timeoutMs: 20000,
  });
  await expectOkOrError(response, 'Failed to open billing portal: {status}');
  return (await readObject(response)).url as string;
}

export async function setSoftCap(credits: number | null): Promise<Json> {
  const response = await serviceRequest('/billing/soft-cap', {
    method: 'PUT',
    json: { credits },
    timeoutMs: 10000,
  });
  await expectOkOrError(response, 'Failed to set spending cap: {status}');
  return readObject(response);
}
