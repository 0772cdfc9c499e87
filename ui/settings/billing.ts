// The rules of the billing section: the notice for the allowance state, the plans' multipliers, the
// meter and the spending cap's text field.
import type { BillingSummary, CatalogPlan } from '../../client/endpoints/usage-records';
import { formatUsd } from '../../client/formats';

/** One dollar of spending cap is this many credits. */
export const CREDITS_PER_DOLLAR = 1000;

export const CAP_INPUT_REFUSED = 'Enter a non-negative dollar amount, or leave blank for no cap.';

/** A run of notice text; `strong` runs are set in bold. */
export interface NoticePart {
  text: string;
  strong?: boolean;
}

export interface BillingNotice {
  tone: 'hint' | 'warning';
  parts: NoticePart[];
}

/** The one notice under the allowance meter, chosen by the state of the allowance. */
export function billingNotice(summary: BillingSummary): BillingNotice | null {
  const { usage, plan, softCapCredits } = summary;
  const capSet = softCapCredits !== null;
  switch (usage.state) {
    case 'ok':
      return {
        tone: 'hint',
        parts: [
          {
            text: "At your limit, chats drop to the cheapest model (GLM 5.2) rather than stopping. You're never cut off mid-task.",
          },
        ],
      };
    case 'warn':
      return {
        tone: 'warning',
        parts: [
          {
            text: `You've used ${Math.round(usage.fraction * 100)}% of this period's usage. ${
              plan.overageUsdPerCredit === null
                ? 'At 100%, chats drop to the cheapest model — you keep working.'
                : 'Past 100%, usage bills as overage.'
            }`,
          },
        ],
      };
    case 'over':
      return {
        tone: 'warning',
        parts: [
          {
            text: `You've reached your limit, so chats are running on GLM 5.2 (the cheapest model) instead of stopping. ${
              capSet ? 'Raise your cap' : 'Upgrade'
            } to restore full quality.`,
          },
        ],
      };
    case 'overage':
      return {
        tone: 'warning',
        parts: [
          { text: 'Past your included usage. Overage so far: ' },
          { text: formatUsd(usage.overageUsd, 'statement'), strong: true },
          {
            text: `, billed at the end of the period. ${
              capSet
                ? `Chats drop to the cheapest model at your ${formatUsd(softCapCredits / CREDITS_PER_DOLLAR, 'statement')} cap.`
                : 'Set a cap below to drop to the cheapest model instead.'
            }`,
          },
        ],
      };
    default:
      return null;
  }
}

/** "~N×" the free plan's allowance, for plans that include more than it. */
export function planMultiplier(plan: CatalogPlan, catalog: readonly CatalogPlan[]): string | null {
  const free = catalog.find((entry) => entry.id === 'free');
  if (!free || free.includedCredits <= 0 || plan.id === 'free') return null;
  if (!(plan.includedCredits > free.includedCredits)) return null;
  return `~${Math.round(plan.includedCredits / free.includedCredits)}×`;
}

/** The meter's progress value: a share of 100, full once the allowance is spent. */
export function meterPercent(fraction: number): number {
  return Math.round(Math.min(Math.max(fraction, 0), 1) * 100);
}

/** The cap field's text for a cap in credits: dollars as a plain number, empty for no cap. */
export function capInputText(softCapCredits: number | null): string {
  return softCapCredits === null ? '' : String(softCapCredits / CREDITS_PER_DOLLAR);
}

// Digits with an optional decimal part, and an optional leading dollar sign: anything else (an exponent,
// a stray sign, a half-typed number) is refused rather than read as "no cap".
const DOLLARS = /^\$?\s*(\d+(?:\.\d*)?|\.\d+)$/;

/** Credits for the typed dollars (null clears the cap); fails with the text the error line shows. */
export function parseCapInput(input: string): number | null {
  const trimmed = input.trim();
  if (trimmed === '') return null;
  const match = DOLLARS.exec(trimmed);
  if (!match) throw new Error(CAP_INPUT_REFUSED);
  const credits = Math.round(Number(match[1]) * CREDITS_PER_DOLLAR);
  if (!Number.isSafeInteger(credits) || credits < 0) throw new Error(CAP_INPUT_REFUSED);
  return credits;
}

/** Whether a checkout or the billing portal changed what the account has (plan, subscription, allowance). */
export function billingChanged(before: BillingSummary | null, after: BillingSummary): boolean {
  if (!before) return true;
  return (
    before.plan.id !== after.plan.id ||
    before.subscription.status !== after.subscription.status ||
    before.subscription.cancelAtPeriodEnd !== after.subscription.cancelAtPeriodEnd ||
    before.subscription.hasBillingAccount !== after.subscription.hasBillingAccount ||
    before.usage.limitUsd !== after.usage.limitUsd
  );
}
