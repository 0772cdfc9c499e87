// What the application remembers about an update across the relaunch that installs it: the version
// it was about to become, so the new process can tell whether the install took, and the last offer
// that failed, so that offer is never downloaded again on its own (a release that keeps failing
// must not become a download-and-relaunch loop).
import { LocalStore, type KeyValueStore } from '../stores';

export const UPDATE_ATTEMPT_KEY = 'tavrin.updateAttempt';
export const REFUSED_OFFER_KEY = 'tavrin.updateRefusedOffer';

interface UpdateAttempt {
  version: string;
  from: string;
}

/** What the relaunched application found: the offered version runs, or it does not. */
export type AttemptOutcome =
  { outcome: 'installed'; version: string } | { outcome: 'not-installed'; version: string; running: string };

// Storage may be blocked; the records are a courtesy, never a reason to fail an update.
function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // nothing to remember with
  }
}

/** Written just before the relaunch that an install asks for. */
export function rememberAttempt(version: string, from: string, store: KeyValueStore = LocalStore): void {
  quietly(() => store.setItem(UPDATE_ATTEMPT_KEY, JSON.stringify({ version, from })));
}

function isAttempt(value: unknown): value is UpdateAttempt {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.version === 'string' && typeof record.from === 'string';
}

/**
 * Read once after start-up and then forgotten, so its outcome is told once. An install that did not
 * bring up the offered version marks that offer as refused.
 */
export function settleAttempt(running: string, store: KeyValueStore = LocalStore): AttemptOutcome | null {
  let attempt: unknown = null;
  quietly(() => {
    const text = store.getItem(UPDATE_ATTEMPT_KEY);
    store.removeItem(UPDATE_ATTEMPT_KEY);
    attempt = text === null ? null : JSON.parse(text);
  });
  if (!isAttempt(attempt)) return null;
  if (attempt.version === running) return { outcome: 'installed', version: running };
  rememberRefusedOffer(attempt.version, store);
  return { outcome: 'not-installed', version: attempt.version, running };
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
