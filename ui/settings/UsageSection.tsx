import type { UsageRow } from '../../client/endpoints/usage-records';
import { inputTokens } from './chart';
import { formatLargeCount, formatUsd } from '../../client/formats';
import { relativeTime } from './formats';
import { fillTimeline } from './timeline';
import { UsageChart } from './UsageChart';
import { periodLabel, USAGE_PERIODS, usageLabel } from './usageLabels';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import './usage.css';
import { SectionLoading } from './SectionLoading';

export interface UsageSectionProps {
  state: SettingsState;
  actions: SettingsActions;
}

function Breakdown({ title, rows }: { title: string; rows: readonly UsageRow[] }) {
  if (rows.length === 0) return null;
  return (
    <section className="usage-group">
      <h3 className="settings-subheading">{title}</h3>
      <ul className="settings-list">
        {rows.map((row) => (
          <li key={row.key} className="settings-row">
            <div className="settings-row-text">
              <strong>{usageLabel(row.key)}</strong>
              <span className="settings-muted">
                {row.calls} calls · {formatLargeCount(inputTokens(row))} input ·{' '}
                {formatLargeCount(row.outputTokens)} output tokens
                {row.chargeableCostUsd !== row.costUsd
                  ? ` · ${formatUsd(row.chargeableCostUsd, 'statement')} counted toward plan`
                  : ''}
              </span>
            </div>
            <span className="settings-amount">{formatUsd(row.costUsd, 'statement')}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function UsageSection({ state, actions }: UsageSectionProps) {
  const { usage, period, reportPeriod, periodLoading } = state;
  if (!usage)
    return state.awaitingFirstLoad ? (
      <SectionLoading />
    ) : (
      <p className="settings-empty">Couldn't load usage.</p>
    );
  const { total } = usage;
  const label = periodLabel(reportPeriod);
  const totals: [string, string][] = [
    [`${label} provider cost`, formatUsd(total.costUsd, 'statement')],
    ['Model calls', formatLargeCount(total.calls)],
    ['Average per call', formatUsd(total.calls > 0 ? total.costUsd / total.calls : 0, 'statement')],
    ['Input tokens', formatLargeCount(inputTokens(total))],
    ['Output tokens', formatLargeCount(total.outputTokens)],
  ];
  return (
    <div className="settings-section">
      <p className="settings-hint">
        Provider cost recorded by Tavrin. Choose a period to see when spend happened, then use the breakdowns
        below to explain what caused it. Metering is not retroactive, so older provider charges may not appear
        here.
      </p>
      <div className="usage-periods" role="group" aria-label="Usage period">
        {USAGE_PERIODS.map((option) => (
          <button
            key={option.key}
            type="button"
            className="usage-period"
            aria-pressed={option.key === period}
            disabled={periodLoading}
            onClick={() => void actions.choosePeriod(option.key)}
          >
            {option.label}
          </button>
        ))}
      </div>
      <dl className="usage-totals">
        {totals.map(([name, value]) => (
          <div key={name} className="usage-total">
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <UsageChart buckets={fillTimeline(usage)} width={usage.bucket} />
      {total.tavrinCostUsd !== total.costUsd ? (
        <p className="settings-hint">
          Tavrin paid {formatUsd(total.tavrinCostUsd, 'statement')}; the remainder used your own provider key.
        </p>
      ) : null}
      <Breakdown title={`Where the work came from · ${label}`} rows={usage.byWorkload} />
      <Breakdown title="By AI operation" rows={usage.bySubsystem} />
      <Breakdown title="By conversation source" rows={usage.bySource} />
      <Breakdown title="By model" rows={usage.byModel} />
      <Breakdown title="By provider" rows={usage.byProvider} />
      {usage.recent.length > 0 ? (
        <section className="usage-group">
          <h3 className="settings-subheading">Recent individual calls</h3>
          <ul className="settings-list">
            {usage.recent.map((call) => (
              <li key={call.id} className="settings-row">
                <div className="settings-row-text">
                  <span>
                    <strong>{usageLabel(call.subsystem)}</strong>{' '}
                    <span className="settings-muted">
                      {call.source ? `${call.source} · ` : ''}
                      {usageLabel(call.workload)} · {relativeTime(call.occurredAt)}
                    </span>
                  </span>
                  <span className="settings-muted">
                    {call.model} · {formatLargeCount(inputTokens(call))} in ·{' '}
                    {formatLargeCount(call.outputTokens)} out ·{' '}
                    {call.billable && call.chargeable ? 'plan usage' : 'cost only'}
                  </span>
                </div>
                <span className="settings-amount">{formatUsd(call.costUsd, 'statement')}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}
