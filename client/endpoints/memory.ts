import { expectOkOrError, expectOkOrText, readObject, serviceRequest, type Json } from './request';
import { objectField } from './validate';

export type RuleAction = 'accept' | 'dismiss';

export async function fetchProfile(): Promise<Json> {
  const response = await serviceRequest('/me/profile', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch profile: {status}');
  return objectField(await readObject(response), 'profile');
}

/** The standing rules snapshot: rules, emerging, enforced and the mining flag. */
export async function fetchRules(): Promise<Json> {
  const response = await serviceRequest('/me/rules', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch rules: {status}');
  return readObject(response);
}

/** The rule id goes into the path as the service issued it (it may contain "/"). */
export async function actOnRule(ruleId: string, action: RuleAction): Promise<void> {
  const response = await serviceRequest(`/me/rules/${ruleId}/${action}`, {
    method: 'POST',
    timeoutMs: 10000,
  });
  expectOkOrText(response, `Failed to ${action} rule: {status}`);
}

export function acceptRule(ruleId: string): Promise<void> {
  return actOnRule(ruleId, 'accept');
}

export function dismissRule(ruleId: string): Promise<void> {
  return actOnRule(ruleId, 'dismiss');
}

export async function addCorrection(rule: string, reason: string): Promise<void> {
  const response = await serviceRequest('/me/corrections', {
    method: 'POST',
    json: { rule, reason },
    timeoutMs: 10000,
  });
  await expectOkOrError(response, 'Request failed: {status}');
}

export async function removeCorrection(rule: string): Promise<void> {
  const response = await serviceRequest('/me/corrections/remove', {
    method: 'POST',
    json: { rule },
    timeoutMs: 10000,
  });
  await expectOkOrError(response, 'Request failed: {status}');
}
