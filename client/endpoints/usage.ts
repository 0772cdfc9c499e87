import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';

export type UsageRange = 'today' | '7d' | '30d' | '12m';

export interface UsagePeriod {
  range: string;
  /** Start of the period, as a moment in time (local midnight of its first day). */
  since: Date;
  /** Minutes to add to local time to get UTC, as the platform reports it now. */
  timezoneOffsetMinutes: number;
}

/** The period a usage range covers, counted in the user's local calendar. */
export function usagePeriod(range: string = '30d', now: Date = new Date()): UsagePeriod {
  const year = now.getFullYear();
  const month = now.getMonth();
  const day = now.getDate();
  let since: Date;
  switch (range) {
    case 'today':
      since = new Date(year, month, day);
      break;
    case '7d':
      since = new Date(year, month, day - 6);
      break;
    case '30d':
      since = new Date(year, month, day - 29);
      break;
    case '12m':
      since = new Date(year, month - 11, 1);
      break;
    default:
      since = new Date(0);
  }
  return { range, since, timezoneOffsetMinutes: now.getTimezoneOffset() };
}

/** The query of GET "/usage": range, since (UTC with milliseconds), timezoneOffsetMinutes. */
export function usageQuery(period: UsagePeriod): string {
  return new URLSearchParams([
    ['range', period.range],
    ['since', period.since.toISOString()],
    ['timezoneOffsetMinutes', String(period.timezoneOffsetMinutes)],
  ]).toString();
}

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
  return (await readObject(response)) as SessionUsage;
}

export async function fetchBilling(): Promise<Json> {
  const response = await serviceRequest('/billing', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch billing: {status}');
  return readObject(response);
}

export async function startCheckout(planId: string, returnUrl: string): Promise<string> {
  const response = await serviceRequest('/billing/checkout', {
    method: 'POST',
    json: { planId, returnUrl },
    timeoutMs: 20000,
  });
  await expectOkOrError(response, 'Failed to start checkout: {status}');
  return (await readObject(response)).url as string;
}

export async function openBillingPortal(returnUrl: string): Promise<string> {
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
