import { expectOkOrError, expectOkOrText, readObject, segment, serviceRequest, type Json } from './request';
import { isObject, isText, listOf, objectField } from './validate';

/** What the service has taken in and distilled; every figure is 0 until it answers otherwise. */
export interface ProfileStats {
  conversations: number;
  digested: number;
  entities: number;
  sources: { source: string; count: number }[];
}

export interface ProfileEntity {
  name: string;
  description?: string;
}

export interface Profile {
  ready: boolean;
  stats: ProfileStats;
  entities: ProfileEntity[];
}

export interface MinedRule {
  id: string;
  rule: string;
  occurrences: number;
  reason?: string;
  quote?: string;
}

export interface EnforcedRule {
  rule: string;
  reason?: string;
  source?: string;
}

export interface RulesSnapshot {
  rules: MinedRule[];
  emerging: MinedRule[];
  enforced: EnforcedRule[];
  mining: boolean;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const optionalText = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : undefined;

/** A profile answer as the views read it: missing figures are 0, odd list entries are dropped. */
export function readProfile(value: unknown): Profile {
  const body = isObject(value) ? value : {};
  const stats = objectField(body, 'stats');
  return {
    ready: body.ready === true,
    stats: {
      conversations: count(stats.conversations),
      digested: count(stats.digested),
      entities: count(stats.entities),
      sources: listOf(stats.sources, isObject)
        .filter((entry) => isText(entry.source))
        .map((entry) => ({ source: entry.source as string, count: count(entry.count) })),
    },
    entities: listOf(body.entities, isObject)
      .filter((entry) => isText(entry.name))
      .map((entry) => {
        const description = optionalText(entry.description);
        return description === undefined
          ? { name: entry.name as string }
          : { name: entry.name as string, description };
      }),
  };
}

function readMinedRule(entry: Record<string, unknown>): MinedRule {
  const rule: MinedRule = {
    id: entry.id as string,
    rule: entry.rule as string,
    occurrences: count(entry.occurrences),
  };
  const reason = optionalText(entry.reason);
  const quote = optionalText(entry.quote);
  if (reason !== undefined) rule.reason = reason;
  if (quote !== undefined) rule.quote = quote;
  return rule;
}

function minedRules(value: unknown): MinedRule[] {
  return listOf(value, isObject)
    .filter((entry) => isText(entry.id) && isText(entry.rule))
    .map(readMinedRule);
}

/** A rules answer as the views read it; a rule without an id or text cannot be acted on and is dropped. */
export function readRulesSnapshot(value: unknown): RulesSnapshot {
  const body = isObject(value) ? value : {};
  return {
    rules: minedRules(body.rules),
    emerging: minedRules(body.emerging),
    enforced: listOf(body.enforced, isObject)
      .filter((entry) => isText(entry.rule))
      .map((entry) => {
        const enforced: EnforcedRule = { rule: entry.rule as string };
        const reason = optionalText(entry.reason);
        const source = optionalText(entry.source);
        if (reason !== undefined) enforced.reason = reason;
        if (source !== undefined) enforced.source = source;
        return enforced;
      }),
    mining: body.mining === true,
  };
}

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

/** The rule id is one encoded path segment: a "/", "?", "#" or "%" in it stays part of the id. */
async function actOnRule(ruleId: string, action: RuleAction): Promise<void> {
  const response = await serviceRequest(`/me/rules/${segment(ruleId)}/${action}`, {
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

/** Enforces a rule typed by the user; without a reason the body carries the rule alone. */
export async function addCorrection(rule: string, reason?: string): Promise<void> {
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
