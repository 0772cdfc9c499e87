import { useCallback, useEffect, useState } from 'react';
import { fetchProfile } from '../../client/endpoints/memory';
import { LocalStore } from '../../client/stores';
import { clearOnboardingProgress, loadOnboardingProgress } from '../onboarding/onboardingProgress';

export const ONBOARDED_KEY = 'tavrin.onboarded';

function readOnboarded(): boolean {
  try {
    return Boolean(LocalStore.getItem(ONBOARDED_KEY));
  } catch {
    return false;
  }
}

function hasNoConversations(profile: unknown): boolean {
  const conversations = (profile as { stats?: { conversations?: unknown } } | null)?.stats?.conversations;
  return conversations === undefined || conversations === null || conversations === 0;
}

/**
 * Whether the first-run onboarding is due: unknown (null) until decided, decided again each time a
 * session becomes ready. A stored flag skips the question; a flow left under way by a reload resumes;
 * otherwise an account without conversations gets it, and a profile that cannot be read does not.
 */
export function useOnboardingDecision(ready: boolean) {
  const [needsOnboarding, setNeedsOnboarding] = useState<boolean | null>(null);

  useEffect(() => {
    if (!ready) {
      setNeedsOnboarding(null);
      return;
    }
    if (readOnboarded()) {
      setNeedsOnboarding(false);
      return;
    }
    // A flow under way before a reload carries on, whatever the service holds by now.
    if (loadOnboardingProgress() !== null) {
      setNeedsOnboarding(true);
      return;
    }
    let live = true;
    fetchProfile().then(
      (profile) => {
        if (live) setNeedsOnboarding(hasNoConversations(profile));
      },
      () => {
        if (live) setNeedsOnboarding(false);
      },
    );
    return () => {
      live = false;
    };
  }, [ready]);

  const markOnboarded = useCallback(() => {
    clearOnboardingProgress();
    try {
      LocalStore.setItem(ONBOARDED_KEY, '1');
    } catch {
      // Still leave the onboarding for this page.
    }
    setNeedsOnboarding(false);
  }, []);

  return { needsOnboarding, markOnboarded };
}
