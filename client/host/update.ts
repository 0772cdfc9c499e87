// Updating the desktop application: the host checks the release document, downloads, verifies and
// installs; this layer decides when to check, turns the download's progress into percentages and
// asks the host to restart once the update is in place. In a browser nothing is ever updated.
import { invoke, isHosted } from './bridge';
import { listen } from './events';
import { LocalStore, type KeyValueStore } from '../stores';
import { rememberRefusedOffer, settleAttempt, wasRefused, type AttemptOutcome } from './update-attempt';

export type { AttemptOutcome } from './update-attempt';

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  notes: string | null;
  /** Downloads, verifies and installs, then restarts the application; onProgress gets whole percentages. */
  downloadAndInstall(onProgress?: (percent: number) => void): Promise<void>;
}

export type UpdateCheckResult =
  | { status: 'current'; currentVersion: string }
  | { status: 'available'; currentVersion: string; update: AvailableUpdate }
  | { status: 'error'; currentVersion: string; message: string; unreachable: boolean };

/** What the host reports while it downloads, in the order of the download. */
export type DownloadEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

const UPDATE_PREFERENCE_KEY = 'tavrin.updatePreference';
const NO_RESPONSE_MESSAGE = 'The update service did not respond.';
// The host's texts for a transfer that failed: the release document's, and the download's lead.
const FETCH_FAILED = 'Could not fetch a valid release JSON from the remote';
const DOWNLOAD_FAILED_LEAD = 'The update could not be downloaded: ';

/**
 * Whether a failure means the update service was not reached (a transfer failed), as opposed to an
 * answer that was refused (a signature, a version, this copy's folder) or a build without updates.
 */
export function isUnreachable(message: string): boolean {
  return (
    message === FETCH_FAILED || message === NO_RESPONSE_MESSAGE || message.startsWith(DOWNLOAD_FAILED_LEAD)
  );
}

/**
 * Turns download events into percentages: none while the total is unknown, never above 100, and
 * 100 once the download has finished.
 */
export function progressReporter(onProgress?: (percent: number) => void): (event: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case 'Started':
        total = event.contentLength ?? 0;
        break;
      case 'Progress':
        received += event.chunkLength;
        if (total > 0 && onProgress) onProgress(Math.min(100, Math.round((received / total) * 100)));
        break;
      case 'Finished':
        onProgress?.(100);
        break;
    }
  };
}

let versionRead: Promise<string> | null = null;

/** The running version: "web" in a browser, "unknown" when the host cannot say. Read once. */
export function readAppVersion(): Promise<string> {
  versionRead ??= readVersionOnce();
  return versionRead;
}

async function readVersionOnce(): Promise<string> {
  if (!isHosted()) return 'web';
  try {
    return await invoke<string>('app:version');
  } catch (error) {
    console.warn('[updater] could not read app version:', messageOf(error));
    return 'unknown';
  }
}

/** Test-only: forget the version read, as a new page would. */
export function forgetAppVersionForTests(): void {
  versionRead = null;
}

interface HostOffer {
  id: string;
  version: string;
  currentVersion: string;
  notes: string | null;
}

interface ProgressPayload {
  id?: unknown;
  event?: unknown;
  contentLength?: unknown;
  chunkLength?: unknown;
}

function downloadEventOf(payload: ProgressPayload): DownloadEvent | null {
  if (payload.event === 'Started')
    return {
      event: 'Started',
      contentLength: typeof payload.contentLength === 'number' ? payload.contentLength : null,
    };
  if (payload.event === 'Progress' && typeof payload.chunkLength === 'number')
    return { event: 'Progress', chunkLength: payload.chunkLength };
  if (payload.event === 'Finished') return { event: 'Finished' };
  return null;
}

function availableUpdate(offer: HostOffer, currentVersion: string): AvailableUpdate {
  return {
    version: offer.version,
    currentVersion,
    notes: offer.notes ?? null,
    async downloadAndInstall(onProgress) {
      const report = progressReporter(onProgress);
      const unlisten = listen<ProgressPayload>('updater:progress', (payload) => {
        if (!payload || payload.id !== offer.id) return;
        const event = downloadEventOf(payload);
        if (event) report(event);
      });
      try {
        await invoke<null>('updater:install', { id: offer.id });
      } finally {
        unlisten();
      }
      await invoke<null>('process:restart');
    },
  };
}

/** Asks the host's update facility; in a browser the answer is always "current". */
export async function checkForUpdate(currentVersion?: string): Promise<UpdateCheckResult> {
  const running = currentVersion ?? (await readAppVersion());
  if (!isHosted()) return { status: 'current', currentVersion: running };
  try {
    const offer = await invoke<HostOffer | null>('updater:check');
    if (!offer) return { status: 'current', currentVersion: running };
    const reported = offer.currentVersion || running;
    return { status: 'available', currentVersion: reported, update: availableUpdate(offer, reported) };
  } catch (error) {
    const message = messageOf(error) || NO_RESPONSE_MESSAGE;
    console.warn('[updater] check failed:', message);
    return { status: 'error', currentVersion: running, message, unreachable: isUnreachable(message) };
  }
}

/** The version the install before this start brought, as the host noted it; told once. */
async function lastInstalledVersion(): Promise<string | null> {
  try {
    const version = await invoke<unknown>('updater:settle');
    return typeof version === 'string' ? version : null;
  } catch {
    return null;
  }
}

/** "manual" exactly means manual; anything else, nothing, or a store that cannot be read means auto. */
export function updatePreference(store: KeyValueStore = LocalStore): 'auto' | 'manual' {
  try {
    return store.getItem(UPDATE_PREFERENCE_KEY) === 'manual' ? 'manual' : 'auto';
  } catch {
    return 'auto';
  }
}

/**
 * The check when the application first shows, on whichever screen that is. It first tells (once)
 * how the install before this start went. An update is installed at once unless the user asked to
 * decide or this very offer failed before; it is offered instead, and also when installing fails.
 * Check failures only reach the console.
 */
export async function startupUpdateCheck(
  offer: (update: AvailableUpdate) => void,
  announce: (outcome: AttemptOutcome) => void = () => undefined,
): Promise<void> {
  if (!isHosted()) return;
  const running = await readAppVersion();
  const settled = settleAttempt(running, await lastInstalledVersion());
  if (settled) announce(settled);
  const result = await checkForUpdate(running);
  if (result.status !== 'available') return;
  const { update } = result;
  if (wasRefused(update.version)) {
    // Just told that this version did not take: offering it again would only repeat that.
    if (settled?.outcome !== 'not-installed' || settled.version !== update.version) offer(update);
    return;
  }
  if (updatePreference() === 'manual') {
    offer(update);
    return;
  }
  try {
    await update.downloadAndInstall();
  } catch (error) {
    console.warn('[updater] auto-install failed, notifying instead:', messageOf(error));
    rememberRefusedOffer(update.version);
    offer(update);
  }
}

/** The Settings switch "Install updates automatically": off stores "manual", on removes the key. */
export function setAutomaticUpdates(on: boolean, store: KeyValueStore = LocalStore): void {
  if (on) store.removeItem(UPDATE_PREFERENCE_KEY);
  else store.setItem(UPDATE_PREFERENCE_KEY, 'manual');
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}
