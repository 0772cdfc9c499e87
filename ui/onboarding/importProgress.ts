// What the progress screen shows, worked out from the last profile read and the seconds counted.
import type { Profile } from '../../client/endpoints/memory';
import { thisMachine, type PlatformKey } from '../../client/platform';

export interface ProgressFigures {
  ready: boolean;
  sessions: number;
  distilled: number;
  concepts: number;
}

export function progressFigures(profile: Profile | null): ProgressFigures {
  if (!profile) return { ready: false, sessions: 0, distilled: 0, concepts: 0 };
  return {
    ready: profile.ready,
    sessions: profile.stats.conversations,
    distilled: profile.stats.digested,
    concepts: profile.stats.entities,
  };
}

/** Never shows an empty or a full bar before the memory is ready. */
export function progressPercent({ ready, sessions, distilled }: ProgressFigures): number {
  if (ready) return 100;
  if (sessions <= 0) return 0;
  return Math.min(96, Math.max(8, Math.round((distilled / sessions) * 100)));
}

export const NOTHING_ARRIVED_AFTER_SECONDS = 18;
const CONNECTING_SECONDS = 8;

export function nothingArrived(figures: ProgressFigures, seconds: number): boolean {
  return figures.sessions === 0 && seconds > NOTHING_ARRIVED_AFTER_SECONDS;
}

const CHIP_LABELS: Record<string, string> = {
  claude_code: 'Claude Code',
  codex: 'Codex',
  wispr: 'Wispr Flow',
  chatgpt: 'ChatGPT',
  claude: 'Claude',
};

/** One chip per source that has sent something. */
export function sourceChips(profile: Profile | null): string[] {
  return (profile?.stats.sources ?? [])
    .filter((entry) => entry.count > 0)
    .map((entry) => {
      const label =
        (Object.hasOwn(CHIP_LABELS, entry.source) ? CHIP_LABELS[entry.source] : undefined) ?? entry.source;
      return `${label} · ${entry.count.toLocaleString()}`;
    });
}

/** The line shown while no source has sent anything. */
export function waitingLine(
  arrivedNothing: boolean,
  hosted: boolean,
  seconds: number,
  platform: PlatformKey = 'macos',
): string {
  if (arrivedNothing) {
    return hosted
      ? `Nothing syncing yet on ${thisMachine(platform)} — you can add sources any time from Settings.`
      : 'Your upload hasn’t landed yet — you can re-import any time from Settings.';
  }
  return seconds < CONNECTING_SECONDS
    ? 'Connecting to your sources…'
    : 'Still reading — a large history can take a couple of minutes.';
}

export interface RevealButton {
  label: string;
  disabled: boolean;
  /** Whether the note that distilling goes on stands below the button. */
  stillDistilling: boolean;
}

export function revealButton({ ready, distilled }: ProgressFigures): RevealButton {
  if (ready) return { label: 'See what we found →', disabled: false, stillDistilling: false };
  if (distilled > 0)
    return { label: 'Show me what you have so far →', disabled: false, stillDistilling: true };
  return { label: 'Reading…', disabled: true, stillDistilling: false };
}
