// The usage report and the billing summary as the settings views read them. Figures the service left
// out read as 0 and lists as empty, so a partial answer draws as less, never as a broken section.
import { isBoolean, isNumber, isObject, isText, objectField, type Json } from './validate';

export type BucketWidth = 'hour' | 'day' | 'month';

export interface UsageFigures {
  costUsd: number;
  calls: number;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
}

export interface UsageBucket extends UsageFigures {
  key: string;
  start: string;
  tavrinCostUsd: number;
  chargeableCostUsd: number;
}

export interface UsageTotal extends UsageFigures {
  tavrinCostUsd: number;
}

export interface UsageRow extends UsageFigures {
  key: string;
  chargeableCostUsd: number;
}

export interface UsageEvent extends UsageFigures {
  id: string;
  subsystem: string;
  source: string | null;
  workload: string;
  occurredAt: string;
  model: string;
  billable: boolean;
  chargeable: boolean;
}

export interface UsageReport {
  bucket: BucketWidth;
  periodStart: string;
  periodEnd: string;
  timeline: UsageBucket[];
  total: UsageTotal;
  byWorkload: UsageRow[];
  bySubsystem: UsageRow[];
  bySource: UsageRow[];
  byModel: UsageRow[];
  byProvider: UsageRow[];
  recent: UsageEvent[];
}

export interface Plan {
  id: string;
  name: string;
  priceUsd: number;
  blurb: string;
  overageUsdPerCredit: number | null;
}

export interface CatalogPlan {
  id: string;
  name: string;
  priceUsd: number;
  blurb: string;
  includedCredits: number;
  purchasable: boolean;
}

export type AllowanceState = 'ok' | 'warn' | 'over' | 'overage';

export interface BillingSummary {
  plan: Plan;
  subscription: {
    status: string;
    cancelAtPeriodEnd: boolean;
    currentPeriodEnd: string | null;
    hasBillingAccount: boolean;
  };
  usage: {
    usedUsd: number;
    limitUsd: number;
    periodEnd: string | null;
    fraction: number;
    state: string;
    overageUsd: number;
    calls: number;
    cacheHitRate: number;
    byModel: { model: string; calls: number; costUsd: number }[];
  };
  softCapCredits: number | null;
  configured: boolean;
  catalog: CatalogPlan[];
}

const num = (body: Json, key: string): number => (isNumber(body[key]) ? (body[key] as number) : 0);
const text = (body: Json, key: string, fallback = ''): string =>
  isText(body[key]) ? (body[key] as string) : fallback;
const textOrNull = (body: Json, key: string): string | null =>
  isText(body[key]) ? (body[key] as string) : null;
const flag = (body: Json, key: string): boolean => isBoolean(body[key]) && (body[key] as boolean);
const objects = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isObject) : []);

function figures(body: Json): UsageFigures {
  return {
    costUsd: num(body, 'costUsd'),
    calls: num(body, 'calls'),
    inputTokens: num(body, 'inputTokens'),
    outputTokens: num(body, 'outputTokens'),
    cacheReadTokens: num(body, 'cacheReadTokens'),
    cacheWriteTokens: num(body, 'cacheWriteTokens'),
  };
}

function readBucket(body: Json): UsageBucket {
  return {
    ...figures(body),
    key: text(body, 'key'),
    start: text(body, 'start'),
    tavrinCostUsd: num(body, 'tavrinCostUsd'),
    chargeableCostUsd: num(body, 'chargeableCostUsd'),
  };
}

function readRow(body: Json): UsageRow {
  return { ...figures(body), key: text(body, 'key'), chargeableCostUsd: num(body, 'chargeableCostUsd') };
}

function readEvent(body: Json): UsageEvent {
  return {
    ...figures(body),
    id: text(body, 'id'),
    subsystem: text(body, 'subsystem'),
    source: textOrNull(body, 'source'),
    workload: text(body, 'workload'),
    occurredAt: text(body, 'occurredAt'),
    model: text(body, 'model'),
    billable: flag(body, 'billable'),
    chargeable: flag(body, 'chargeable'),
  };
}

export function readUsageReport(body: Json): UsageReport {
  const bucket = body.bucket === 'hour' || body.bucket === 'month' ? body.bucket : 'day';
  const total = objectField(body, 'total');
  return {
    bucket,
    periodStart: text(body, 'periodStart', new Date(0).toISOString()),
    periodEnd: text(body, 'periodEnd', new Date(0).toISOString()),
    timeline: objects(body.timeline).map(readBucket),
    total: { ...figures(total), tavrinCostUsd: num(total, 'tavrinCostUsd') },
    byWorkload: objects(body.byWorkload).map(readRow),
    bySubsystem: objects(body.bySubsystem).map(readRow),
    bySource: objects(body.bySource).map(readRow),
    byModel: objects(body.byModel).map(readRow),
    byProvider: objects(body.byProvider).map(readRow),
    recent: objects(body.recent).map(readEvent),
  };
}

export function readBillingSummary(body: Json): BillingSummary {
  const plan = objectField(body, 'plan');
  const subscription = objectField(body, 'subscription');
  const usage = objectField(body, 'usage');
  const cap = body.softCapCredits;
  return {
    plan: {
      id: text(plan, 'id'),
      name: text(plan, 'name'),
      priceUsd: num(plan, 'priceUsd'),
      blurb: text(plan, 'blurb'),
      overageUsdPerCredit: isNumber(plan.overageUsdPerCredit) ? plan.overageUsdPerCredit : null,
    },
    subscription: {
      status: text(subscription, 'status'),
      cancelAtPeriodEnd: flag(subscription, 'cancelAtPeriodEnd'),
      currentPeriodEnd: textOrNull(subscription, 'currentPeriodEnd'),
      hasBillingAccount: flag(subscription, 'hasBillingAccount'),
    },
    usage: {
      usedUsd: num(usage, 'usedUsd'),
      limitUsd: num(usage, 'limitUsd'),
      periodEnd: textOrNull(usage, 'periodEnd'),
      fraction: num(usage, 'fraction'),
      state: text(usage, 'state', 'ok'),
      overageUsd: num(usage, 'overageUsd'),
      calls: num(usage, 'calls'),
      cacheHitRate: num(usage, 'cacheHitRate'),
      byModel: objects(usage.byModel).map((row) => ({
        model: text(row, 'model'),
        calls: num(row, 'calls'),
        costUsd: num(row, 'costUsd'),
      })),
    },
    softCapCredits: isNumber(cap) ? cap : null,
    configured: flag(body, 'configured'),
    catalog: objects(body.catalog).map((entry) => ({
      id: text(entry, 'id'),
      name: text(entry, 'name'),
      priceUsd: num(entry, 'priceUsd'),
      blurb: text(entry, 'blurb'),
      includedCredits: num(entry, 'includedCredits'),
      purchasable: flag(entry, 'purchasable'),
    })),
  };
}
