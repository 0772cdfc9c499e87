import type { ImportProgress } from '../../client/import/history-import';
import { progressFraction, progressText } from './progress';

export function ImportProgressBar({
  progress,
  phase,
}: {
  progress: ImportProgress | null;
  phase: 'extracting' | 'uploading';
}) {
  const percent = progress ? Math.round(progressFraction(progress) * 100) : 0;
  return (
    <div className="import-progress">
      <div
        className="import-progress-track"
        role="progressbar"
        aria-label="Import progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="import-progress-fill" style={{ width: `${percent}%` }} />
      </div>
      {progress ? <span className="import-progress-text">{progressText(progress, phase)}</span> : null}
    </div>
  );
}
