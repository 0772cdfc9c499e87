import { describe, expect, it } from 'vitest';
import type { BillingSummary, CatalogPlan } from '../../client/endpoints/usage-records';
import {
  billingNotice,
  CAP_INPUT_REFUSED,
  capInputText,
  meterPercent,
  parseCapInput,
  planMultiplier,
} from './billing';

function summary(
  state: string,
  changes: { fraction?: number; overage?: number | null; cap?: number | null } = {},
) {
  return {
    plan: { id: 'pro', name: 'Pro', priceUsd: 20, blurb: '', overageUsdPerCredit: changes.overage ?? null },
    subscription: {
      status: 'active',
      cancelAtPeriodEnd: false,
      currentPeriodEnd: null,
      hasBillingAccount: true,
    },
    usage: {
      usedUsd: 0,
      limitUsd: 5,
      periodEnd: null,
      fraction: changes.fraction ?? 0,
      state,
      overageUsd: 3.456,
      calls: 0,
      cacheHitRate: 0,
      byModel: [],
    },
    softCapCredits: changes.cap ?? null,
    configured: true,
    catalog: [],
  } satisfies BillingSummary;
}

const noticeText = (value: BillingSummary) =>
  billingNotice(value)
    ?.parts.map((part) => part.text)
    .join('');

describe('billingNotice', () => {
  it.each([
    [
      'ok is a hint',
      summary('ok'),
      'hint',
      "At your limit, chats drop to the cheapest model (GLM 5.2) rather than stopping. You're never cut off mid-task.",
    ],
    [
      'warn without overage billing',
      summary('warn', { fraction: 0.834 }),
      'warning',
      "You've used 83% of this period's usage. At 100%, chats drop to the cheapest model — you keep working.",
    ],
    [
      'warn with overage billing, rounding half up',
      summary('warn', { fraction: 0.805, overage: 0.001 }),
      'warning',
      "You've used 81% of this period's usage. Past 100%, usage bills as overage.",
    ],
    [
      'over with no cap',
      summary('over'),
      'warning',
      "You've reached your limit, so chats are running on GLM 5.2 (the cheapest model) instead of stopping. Upgrade to restore full quality.",
    ],
    [
      'over with a cap of 0',
      summary('over', { cap: 0 }),
      'warning',
      "You've reached your limit, so chats are running on GLM 5.2 (the cheapest model) instead of stopping. Raise your cap to restore full quality.",
    ],
    [
      'overage with a cap',
      summary('overage', { cap: 12500, overage: 0.001 }),
      'warning',
      'Past your included usage. Overage so far: $3.46, billed at the end of the period. Chats drop to the cheapest model at your $12.50 cap.',
    ],
    [
      'overage with no cap',
      summary('overage', { overage: 0.001 }),
      'warning',
      'Past your included usage. Overage so far: $3.46, billed at the end of the period. Set a cap below to drop to the cheapest model instead.',
    ],
  ])('%s', (_name, value, tone, text) => {
    expect(billingNotice(value)?.tone).toBe(tone);
    expect(noticeText(value)).toBe(text);
  });

  it('sets the overage amount in bold and shows nothing for an unknown state', () => {
    expect(billingNotice(summary('overage'))?.parts.filter((part) => part.strong)).toEqual([
      { text: '$3.46', strong: true },
    ]);
    expect(billingNotice(summary('paused'))).toBeNull();
  });
});

describe('planMultiplier', () => {
  const plan = (id: string, includedCredits: number): CatalogPlan => ({
    id,
    name: id,
    priceUsd: 0,
    blurb: '',
    includedCredits,
    purchasable: true,
  });
  const catalog = [plan('free', 1000), plan('pro', 10000), plan('same', 1000), plan('odd', 2500)];

  it.each([
    ['ten times the free credits', plan('pro', 10000), catalog, '~10×'],
    ['as many credits as free', plan('same', 1000), catalog, null],
    ['the free plan itself', plan('free', 1000), catalog, null],
    ['2.5 times rounds half up', plan('odd', 2500), catalog, '~3×'],
    ['no free plan to compare with', plan('pro', 10000), [plan('pro', 10000)], null],
    ['a free plan of 0 credits', plan('pro', 10000), [plan('free', 0)], null],
  ])('%s', (_name, row, list, expected) => {
    expect(planMultiplier(row, list)).toBe(expected);
  });
});

describe('the meter and the cap field', () => {
  it.each([
    [0, 0],
    [0.456, 46],
    [1, 100],
    [2.7, 100],
  ])('fraction %s shows %s', (fraction, percent) => {
    expect(meterPercent(fraction)).toBe(percent);
  });

  it.each([
    ['12.5', 12500],
    ['  7 ', 7000],
    ['0', 0],
    ['0.0005', 1],
    ['$12.50', 12500],
    ['.5', 500],
    ['3.', 3000],
    ['', null],
    ['   ', null],
  ])('input %j saves %s credits', (input, credits) => {
    expect(parseCapInput(input)).toBe(credits);
  });

  // Half-typed and malformed amounts must be refused, never read as an empty field (which clears the cap).
  it.each([
    '-1',
    'ten',
    'Infinity',
    '1e400',
    '1e',
    '5-',
    '1e3',
    '+5',
    '12,50',
    '1.2.3',
    '0x10',
    '$',
    '.',
    '9'.repeat(20),
  ])('input %j is refused', (input) => {
    expect(() => parseCapInput(input)).toThrow(CAP_INPUT_REFUSED);
  });

  it('writes a saved cap back as plain dollars', () => {
    expect(capInputText(12500)).toBe('12.5');
    expect(capInputText(0)).toBe('0');
    expect(capInputText(null)).toBe('');
  });
});
