import type { ImportProgress } from '../../client/import/history-import';

/** A byte count the way people read file sizes (decimal units, as file managers show them). */
export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value >= 100 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

/** The share of the whole job done, 0..1: unpacking and sending each count for half. */
export function progressFraction(progress: ImportProgress): number {
  if (progress.total <= 0) return 0;
  const done = Math.min(progress.read, progress.total) + Math.min(progress.sent, progress.total);
  return done / (2 * progress.total);
}

export function progressText(progress: ImportProgress, phase: 'extracting' | 'uploading'): string {
  const total = formatBytes(progress.total);
  // A single piece is sent in one request, so "sent" only moves when a piece is through.
  return phase === 'extracting'
    ? `${formatBytes(progress.read)} of ${total} unpacked`
    : `${formatBytes(progress.read)} unpacked · ${formatBytes(progress.sent)} of ${total} sent`;
}
