// What an update leaves for the process it relaunches: the host notes the version the install
// brought, and the new process compares it with the version it runs, so it can say once whether the
// install took. An offer that failed, or did not take, is remembered here so it is never downloaded
// again on its own (a release that keeps failing must not become a download-and-relaunch loop).
import { LocalStore, type KeyValueStore } from '../stores';

const REFUSED_OFFER_KEY = 'tavrin.updateRefusedOffer';

/** What the relaunched application found: the offered version runs, or it does not. */
export type AttemptOutcome =
  { outcome: 'installed'; version: string } | { outcome: 'not-installed'; version: string; running: string };

// Storage may be blocked; the record is a courtesy, never a reason to fail an update.
function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // nothing to remember with
  }
}

/**
 * The outcome of the install before this start, from the version the host noted (null when none).
 * An install that did not bring the offered version marks that offer as refused.
 */
export function settleAttempt(
  running: string,
  installedVersion: string | null,
  store: KeyValueStore = LocalStore,
): AttemptOutcome | null {
  if (installedVersion === null) return null;
  if (installedVersion === running) return { outcome: 'installed', version: running };
  rememberRefusedOffer(installedVersion, store);
  return { outcome: 'not-installed', version: installedVersion, running };
}

export function rememberRefusedOffer(version: string, store: KeyValueStore = LocalStore): void {
  quietly(() => store.setItem(REFUSED_OFFER_KEY, version));
}

/** True when this very offer failed before: it is then offered, never installed on its own. */
export function wasRefused(version: string, store: KeyValueStore = LocalStore): boolean {
  let refused = false;
  quietly(() => {
    refused = store.getItem(REFUSED_OFFER_KEY) === version;
  });
  return refused;
}
