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
      {/* A group of focusable columns, so that each bar's figures are reachable from the keyboard and
          read out, not only shown on hover. */}
      <div className="usage-chart-area" role="group" aria-label="Provider cost over time">
        {buckets.map((bucket, index) => {
          const details = hoverText(bucket).split('\n');
          return (
            <div
              key={`${bucket.key}-${index}`}
              className="usage-chart-column"
              role="img"
              tabIndex={0}
              aria-label={[barLabel(bucket, width), `${bucket.calls} calls`, ...details.slice(2)].join(' · ')}
            >
              <div className="usage-chart-track" style={{ height: CHART_HEIGHT }}>
                <div
                  className={bucket.costUsd > 0 ? 'usage-chart-bar' : 'usage-chart-bar usage-chart-bar-empty'}
                  style={{ height: barHeight(bucket.costUsd, largest) }}
                />
              </div>
              <span className="usage-chart-label">{labels[index]}</span>
              <span className="usage-chart-tip" aria-hidden="true">
                {details.map((line, lineIndex) => (
                  <span key={lineIndex}>{line}</span>
                ))}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
