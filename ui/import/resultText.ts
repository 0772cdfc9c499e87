import type { ImportResult } from '../../client/import/history-import';
import { sourceLabel } from './sources';

const SKIP_REASONS: Readonly<Record<string, [string, string]>> = {
  not_a_conversation: ['was not a conversation', 'were not conversations'],
  too_large: ['was too large to send', 'were too large to send'],
  cut_off: ['was cut off at the end of the file', 'were cut off at the end of the file'],
};

/** "2 skipped: 1 was not a conversation, 1 was too large to send", or null when none were skipped. */
export function skippedText(result: ImportResult): string | null {
  if (result.skipped === 0) return null;
  const reasons = Object.entries(result.skippedReasons).map(([reason, n]) => {
    const [one, many] = SKIP_REASONS[reason] ?? [`skipped (${reason})`, `skipped (${reason})`];
    return `${n} ${n === 1 ? one : many}`;
  });
  return reasons.length > 0
    ? `${result.skipped} skipped: ${reasons.join(', ')}.`
    : `${result.skipped} skipped.`;
}

/** Said when the service recognised the export as another source's than the one chosen. */
export function correctedSourceText(result: ImportResult, chosen: string): string | null {
  if (result.source === chosen) return null;
  return `This was a ${sourceLabel(result.source)} export, not ${sourceLabel(chosen)}, so it was imported as your ${sourceLabel(result.source)} history.`;
}
