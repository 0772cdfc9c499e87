import { billingNotice, meterPercent, planMultiplier } from './billing';
import { formatUsd } from '../../client/formats';
import { formatDay } from './formats';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import './usage.css';
import { SectionLoading } from './SectionLoading';

export interface BillingSectionProps {
  state: SettingsState;
  actions: SettingsActions;
}

export function BillingSection({ state, actions }: BillingSectionProps) {
  const { billing, busy, capInput } = state;
  if (!billing)
    return state.awaitingFirstLoad ? (
      <SectionLoading />
    ) : (
      <p className="settings-empty">Couldn't load billing.</p>
    );
  const { plan, subscription, usage, catalog } = billing;
  const notice = billingNotice(billing);
  const percent = meterPercent(usage.fraction);
  return (
    <div className="settings-section">
      <div className="settings-row settings-row-wrap">
        <div className="settings-row-text">
          <span className="settings-row-title">
            <strong>{plan.name}</strong>
            {plan.priceUsd > 0 ? <span className="settings-badge">${plan.priceUsd}/mo</span> : null}
            {subscription.status === 'past_due' ? (
              <span className="settings-badge settings-badge-danger">payment failed</span>
            ) : null}
            {subscription.cancelAtPeriodEnd ? (
              <span className="settings-badge">cancels {formatDay(subscription.currentPeriodEnd)}</span>
            ) : null}
          </span>
          <span className="settings-muted">{plan.blurb}</span>
        </div>
        {subscription.hasBillingAccount ? (
          <button
            type="button"
            className="button button-small"
            disabled={busy}
            onClick={() => void actions.manageBilling()}
          >
            Manage
          </button>
        ) : null}
      </div>

      <div className="billing-allowance">
        <div className="billing-allowance-head">
          <strong>
            {formatUsd(usage.usedUsd, 'statement')} of {formatUsd(usage.limitUsd, 'statement')} used
          </strong>
          <span className="settings-muted">resets {formatDay(usage.periodEnd)}</span>
        </div>
        <p className="settings-muted">
          Your monthly allowance for Tavrin’s hosted models — your chats and the work of building your memory
          from your history.
        </p>
        <div
          className={`billing-meter billing-meter-${usage.state}`}
          role="progressbar"
          aria-label="Usage this period"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div
            className="billing-meter-fill"
            style={{ width: `${Math.min(Math.max(usage.fraction, 0), 1) * 100}%` }}
          />
        </div>
        {notice ? (
          <p className={notice.tone === 'hint' ? 'settings-hint' : 'settings-warning'}>
            {notice.parts.map((part, index) =>
              part.strong ? <strong key={index}>{part.text}</strong> : <span key={index}>{part.text}</span>,
            )}
          </p>
        ) : null}
        <p className="settings-muted">
          {usage.calls} model calls · {Math.round(usage.cacheHitRate * 100)}% of input served from cache
        </p>
      </div>

      {usage.byModel.length > 0 ? (
        <section className="usage-group">
          <h3 className="settings-subheading">Spend by model this period</h3>
          <ul className="settings-list">
            {usage.byModel.map((row) => (
              <li key={row.model} className="settings-row">
                <strong>{row.model}</strong>
                <span className="settings-muted">{row.calls} calls</span>
                <span className="settings-amount">{formatUsd(row.costUsd, 'statement')}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <p className="settings-hint">
        Spending cap — the "don't surprise me" control. Past it, chats drop to the cheapest model instead of
        billing overage. Leave blank for your plan's default.
      </p>
      <form
        className="settings-inline-form billing-cap"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy) void actions.saveCap();
        }}
      >
        <label htmlFor="settings-cap">Cap</label>
        <input
          id="settings-cap"
          className="settings-input billing-cap-input"
          // Plain text: a number field reads half-typed text ("1e", "5-") as empty, which would save
          // "no cap" over the cap the user has. The text is checked when saved instead.
          type="text"
          inputMode="decimal"
          autoComplete="off"
          placeholder="no cap"
          aria-label="Spending cap in dollars"
          value={capInput}
          onChange={(event) => actions.setCapInput(event.target.value)}
        />
        <span className="settings-muted">USD / period</span>
        <button type="submit" className="button button-small button-primary" disabled={busy}>
          Save
        </button>
      </form>

      {billing.configured ? null : (
        <p className="settings-warning">
          Payments aren't configured on this server, so plans can't be purchased here. Usage tracking above
          still works.
        </p>
      )}

      <section className="usage-group">
        <h3 className="settings-subheading">Plans</h3>
        <ul className="settings-list">
          {catalog.map((offer) => {
            const current = offer.id === plan.id;
            const multiplier = planMultiplier(offer, catalog);
            return (
              <li key={offer.id} className="settings-row">
                <div className="settings-row-text">
                  <span className="settings-row-title">
                    <strong>{offer.name}</strong>
                    {current ? <span className="settings-badge settings-badge-accent">current</span> : null}
                  </span>
                  <span className="settings-muted">
                    {offer.priceUsd === 0 ? 'Free' : `$${offer.priceUsd}/mo`}
                    {multiplier ? ` · ${multiplier} the free usage` : ''}
                  </span>
                  <span className="settings-muted">{offer.blurb}</span>
                </div>
                {!current && offer.purchasable ? (
                  <button
                    type="button"
                    className="button button-small button-primary"
                    disabled={busy || !billing.configured}
                    onClick={() => void actions.choosePlan(offer.id)}
                  >
                    Choose
                  </button>
                ) : null}
              </li>
            );
          })}
        </ul>
      </section>
    </div>
  );
}
