import type { BucketWidth, UsageBucket } from '../../client/endpoints/usage-records';
import { axisLabels, barHeight, barLabel, CHART_HEIGHT, chartTitle, hoverText, largestCost } from './chart';

export interface UsageChartProps {
  buckets: readonly UsageBucket[];
  width: BucketWidth;
}

/** Provider cost per hour, day or month of the period, one column per bucket. */
export function UsageChart({ buckets, width }: UsageChartProps) {
  if (buckets.length === 0) return <p className="settings-empty">No recorded usage in this period.</p>;
  const largest = largestCost(buckets);
  const labels = axisLabels(buckets, width);
  return (
    <div className="usage-chart">
      <div className="usage-chart-head">
        <strong>{chartTitle(width)}</strong>
        <span className="settings-muted">Hover a bar for calls, tokens, and exact cost</span>
      </div>
      <div className="usage-chart-area" role="img" aria-label="Provider cost over time">
        {buckets.map((bucket, index) => (
          <div key={`${bucket.key}-${index}`} className="usage-chart-column" title={hoverText(bucket)}>
            <div className="usage-chart-track" style={{ height: CHART_HEIGHT }}>
              <div
                className={bucket.costUsd > 0 ? 'usage-chart-bar' : 'usage-chart-bar usage-chart-bar-empty'}
                style={{ height: barHeight(bucket.costUsd, largest) }}
                aria-label={barLabel(bucket, width)}
              />
            </div>
            <span className="usage-chart-label">{labels[index]}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
