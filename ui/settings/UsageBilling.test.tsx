// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UsageBucket } from '../../client/endpoints/usage-records';
import { SettingsPanel } from './SettingsPanel';
import type { SettingsService } from './settingsService';
import { billingSummary, deferred, testService, usageReport } from '../../tests/support/settings-service';

const originalZone = process.env.TZ;
afterEach(() => {
  // Assigning undefined would leave the text "undefined" as the zone.
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

async function openAt(service: SettingsService, section: string) {
  render(<SettingsPanel open service={service} onClose={() => undefined} />);
  await vi.waitFor(() => expect(service.listTokens).toHaveBeenCalled());
  await act(async () => undefined);
  await userEvent.click(screen.getByRole('tab', { name: section }));
}

function day(start: Date, costUsd: number): UsageBucket {
  return {
    key: start.toISOString(),
    start: start.toISOString(),
    costUsd,
    tavrinCostUsd: costUsd,
    chargeableCostUsd: costUsd,
    calls: 2,
    inputTokens: 10,
    outputTokens: 5,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
  };
}

const totals = () =>
  screen.getAllByRole('term').map((term) => `${term.textContent}=${term.nextElementSibling?.textContent}`);

describe('usage', () => {
  it('switches periods, and keeps the shown figures with the error line when a period fails', async () => {
    const week = deferred<ReturnType<typeof usageReport>>();
    const { service } = testService({
      usageReport: vi
        .fn()
        .mockResolvedValueOnce(usageReport(12.3, { byModel: [] }))
        .mockImplementationOnce(() => week.promise)
        .mockRejectedValueOnce(new Error('Failed to fetch usage: 500')),
    });
    await openAt(service, 'Usage');
    expect(totals()).toEqual([
      '30 days provider cost=$12.30',
      'Model calls=4',
      'Average per call=$3.08',
      'Input tokens=120',
      'Output tokens=50',
    ]);
    await userEvent.click(screen.getByRole('button', { name: '7 days' }));
    expect(service.usageReport).toHaveBeenLastCalledWith('7d');
    const picker = screen.getByRole('group', { name: 'Usage period' });
    expect(
      within(picker)
        .getAllByRole('button')
        .every((button) => (button as HTMLButtonElement).disabled),
    ).toBe(true);
    await act(async () => week.resolve(usageReport(0, { total: { ...usageReport(0).total, calls: 0 } })));
    expect(screen.getByRole('button', { name: '7 days' })).toHaveAttribute('aria-pressed', 'true');
    expect(totals().slice(0, 3)).toEqual([
      '7 days provider cost=$0.00',
      'Model calls=0',
      'Average per call=$0.00',
    ]);

    await userEvent.click(screen.getByRole('button', { name: 'Today' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not load usage for that period.');
    // The figures keep the label of the period they belong to, and the picker goes back to that period:
    // the failed choice is never shown over figures that are not its own.
    expect(totals().slice(0, 2)).toEqual(['7 days provider cost=$0.00', 'Model calls=0']);
    expect(screen.getByRole('button', { name: 'Today' })).toHaveAttribute('aria-pressed', 'false');
    expect(screen.getByRole('button', { name: '7 days' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'Today' })).toBeEnabled();
  });

  it('draws seven days with two of them busy, and tells what the own key paid', async () => {
    process.env.TZ = 'Europe/London';
    const start = new Date(2026, 5, 1);
    const at = (offset: number) => new Date(2026, 5, 1 + offset);
    const report = usageReport(3, {
      periodStart: start.toISOString(),
      periodEnd: at(7).toISOString(),
      timeline: [day(at(1), 1), day(at(4), 2)],
      total: { ...usageReport(3).total, tavrinCostUsd: 2.5 },
      byWorkload: [
        {
          key: 'device_sync',
          calls: 3,
          inputTokens: 1000,
          cacheReadTokens: 200,
          cacheWriteTokens: 0,
          outputTokens: 40,
          costUsd: 3,
          chargeableCostUsd: 2.5,
        },
      ],
    });
    const { service } = testService({ usageReport: vi.fn(async () => report) });
    await openAt(service, 'Usage');
    const chart = screen.getByRole('img', { name: 'Provider cost over time' });
    const bars = chart.querySelectorAll<HTMLElement>('.usage-chart-bar');
    expect([...bars].map((bar) => bar.style.height)).toEqual([
      '1px',
      '58px',
      '1px',
      '1px',
      '116px',
      '1px',
      '1px',
    ]);
    expect(bars[4]).toHaveAttribute('aria-label', '$2.00 on 6/5');
    expect(screen.getByText('Daily provider cost')).toBeInTheDocument();
    expect(
      screen.getByText('Tavrin paid $2.50; the remainder used your own provider key.'),
    ).toBeInTheDocument();
    expect(screen.getByText('Where the work came from · 30 days')).toBeInTheDocument();
    expect(screen.getByText('Device sync — new sessions')).toBeInTheDocument();
    expect(
      screen.getByText('3 calls · 1,200 input · 40 output tokens · $2.50 counted toward plan'),
    ).toBeInTheDocument();
    expect(screen.queryByText('By AI operation')).toBeNull();
  });

  it('says so when an all-time report has no buckets', async () => {
    const { service } = testService();
    await openAt(service, 'Usage');
    expect(screen.getByText('No recorded usage in this period.')).toBeInTheDocument();
  });
});

describe('billing', () => {
  it('saves the cap in credits and writes the answer back into the field', async () => {
    const { service } = testService();
    await openAt(service, 'Billing');
    const cap = screen.getByRole('textbox', { name: 'Spending cap in dollars' });
    await userEvent.type(cap, '12.5');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(service.setSpendingCap).toHaveBeenCalledWith(12500);
    await vi.waitFor(() => expect(cap).toHaveValue('12.5'));

    await userEvent.clear(cap);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(service.setSpendingCap).toHaveBeenLastCalledWith(null);
  });

  it.each(['-3', '1e', '5-', '12,50'])('refuses %j and keeps the saved cap', async (typed) => {
    const { service } = testService({
      billingSummary: vi.fn().mockResolvedValue(billingSummary({ softCapCredits: 12500 })),
    });
    await openAt(service, 'Billing');
    const cap = screen.getByRole('textbox', { name: 'Spending cap in dollars' });
    expect(cap).toHaveValue('12.5');
    await userEvent.clear(cap);
    await userEvent.type(cap, typed);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Enter a non-negative dollar amount, or leave blank for no cap.',
    );
    expect(service.setSpendingCap).not.toHaveBeenCalled();
    expect(cap).toHaveValue(typed);
  });

  it('shows the plan, the meter, the plans with their multiplier, and opens checkout and the portal', async () => {
    const summary = billingSummary({
      plan: { id: 'pro', name: 'Pro', priceUsd: 20, blurb: 'More.', overageUsdPerCredit: 0.001 },
      subscription: {
        status: 'past_due',
        cancelAtPeriodEnd: true,
        currentPeriodEnd: '2026-07-01T12:00:00.000Z',
        hasBillingAccount: true,
      },
      usage: { ...billingSummary().usage, fraction: 1.7, state: 'overage', overageUsd: 3.5 },
      softCapCredits: 40000,
      catalog: [
        { id: 'free', name: 'Free', priceUsd: 0, blurb: '', includedCredits: 1000, purchasable: false },
        { id: 'pro', name: 'Pro', priceUsd: 20, blurb: '', includedCredits: 10000, purchasable: true },
        { id: 'team', name: 'Team', priceUsd: 60, blurb: '', includedCredits: 40000, purchasable: true },
      ],
    });
    const { service } = testService({ billingSummary: vi.fn(async () => summary) });
    await openAt(service, 'Billing');
    for (const badge of ['$20/mo', 'payment failed'])
      expect(screen.getAllByText(badge)[0]).toBeInTheDocument();
    expect(screen.getByText(/^cancels /)).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: 'Usage this period' })).toHaveAttribute(
      'aria-valuenow',
      '100',
    );
    expect(screen.getByText(/Chats drop to the cheapest model at your \$40\.00 cap\./)).toBeInTheDocument();
    expect(screen.getByText('7 model calls · 25% of input served from cache')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Spending cap in dollars' })).toHaveValue('40');
    expect(screen.getByText('$20/mo · ~10× the free usage')).toBeInTheDocument();
    expect(screen.getByText('$60/mo · ~40× the free usage')).toBeInTheDocument();
    expect(screen.getByText('current')).toBeInTheDocument();
    const choose = screen.getAllByRole('button', { name: 'Choose' });
    expect(choose).toHaveLength(1);
    await userEvent.click(choose[0]!);
    expect(service.checkoutAddress).toHaveBeenCalledWith('team');
    await vi.waitFor(() =>
      expect(service.openExternal).toHaveBeenCalledWith('http://127.0.0.1:3847/billing/pay'),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Manage' }));
    await vi.waitFor(() =>
      expect(service.openExternal).toHaveBeenLastCalledWith('http://127.0.0.1:3847/billing/manage'),
    );
  });

  it('reads the plan again when the user comes back from checkout, without reopening the panel', async () => {
    let paid = false;
    const pro = billingSummary({
      plan: { id: 'pro', name: 'Pro', priceUsd: 20, blurb: 'More.', overageUsdPerCredit: 0.001 },
      usage: { ...billingSummary().usage, limitUsd: 50 },
    });
    const { service } = testService({
      billingSummary: vi.fn(async () => (paid ? pro : billingSummary())),
      openExternal: vi.fn(async () => {
        paid = true;
      }),
    });
    await openAt(service, 'Billing');
    await userEvent.click(screen.getByRole('button', { name: 'Choose' }));
    await vi.waitFor(() => expect(service.openExternal).toHaveBeenCalled());
    // The window gets the focus back when the user returns from the checkout page.
    await vi.waitFor(async () => {
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(screen.queryByRole('button', { name: 'Choose' })).toBeNull();
    });
    expect(screen.getByText('$1.00 of $50.00 used')).toBeInTheDocument();
    const current = screen.getByText('current').closest('li');
    expect(current).toHaveTextContent('Pro');
    // Once the change is seen the panel stops asking.
    const reads = vi.mocked(service.billingSummary).mock.calls.length;
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(service.billingSummary).toHaveBeenCalledTimes(reads);
  });

  it('offers no purchase where payments are not configured', async () => {
    const { service } = testService({
      billingSummary: vi.fn(async () => billingSummary({ configured: false })),
    });
    await openAt(service, 'Billing');
    expect(
      screen.getByText(
        "Payments aren't configured on this server, so plans can't be purchased here. Usage tracking above still works.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Choose' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Manage' })).toBeNull();
  });
});
