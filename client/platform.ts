// The machine the interface runs on, for the words that name it and the installer it is offered,
// and the build's outside addresses, which may be left empty in a build that has none.
import { buildSettings } from './config';

export type PlatformKey = 'macos' | 'windows' | 'linux';

export interface NavigatorLike {
  platform?: string;
  userAgent?: string;
  userAgentData?: { platform?: string };
}

/** The running platform, from what the browser engine reports; anything unknown counts as Linux. */
export function detectPlatform(
  nav: NavigatorLike | undefined = globalThis.navigator as NavigatorLike | undefined,
): PlatformKey {
  const reported = `${nav?.userAgentData?.platform ?? ''} ${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`;
  // iPhones and iPads are no target; a "Mac" there is the desktop.
  if (/\bMac/i.test(reported)) return 'macos';
  if (/\bWin/i.test(reported)) return 'windows';
  return 'linux';
}

export const PLATFORM_NAMES: Readonly<Record<PlatformKey, string>> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
};

/** How a sentence names the user's own machine. */
export function thisMachine(platform: PlatformKey): string {
  if (platform === 'macos') return 'this Mac';
  if (platform === 'windows') return 'this PC';
  return 'this computer';
}

/** The possessive of `thisMachine`. */
export function thisMachines(platform: PlatformKey): string {
  return `${thisMachine(platform)}’s`;
}

/**
 * A configured outside address, or null when the build has none (or something that is no web
 * address): a control with no address must not follow an empty link, which reloads the interface.
 */
export function outsideAddress(value: string | undefined): string | null {
  const trimmed = value?.trim() ?? '';
  if (trimmed === '') return null;
  try {
    const url = new URL(trimmed);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

/** The desktop installer for a platform, or null when the build names none. */
export function installerAddress(platform: PlatformKey): string | null {
  return outsideAddress(buildSettings.installerUrls[platform]);
}

/** The reason shown beside a download that this build cannot offer. */
export const NO_INSTALLER = 'No download is configured for this build.';
