// Where the first-run flow stands, kept across reloads: a reload (or a crash) at any step comes back
// to that step, so an import already sent leads on to its progress screen and reveal instead of an
// empty chat. Cleared when the flow ends.
import { LocalStore } from '../../client/stores';
import { onboardingRecord, resumedOnboarding, type OnboardingState } from './onboardingSteps';

export const ONBOARDING_PROGRESS_KEY = 'tavrin.onboarding.progress';

export function loadOnboardingProgress(): OnboardingState | null {
  try {
    return resumedOnboarding(LocalStore.getItem(ONBOARDING_PROGRESS_KEY));
  } catch {
    return null;
  }
}

export function saveOnboardingProgress(state: OnboardingState): void {
  try {
    LocalStore.setItem(ONBOARDING_PROGRESS_KEY, onboardingRecord(state));
  } catch {
    // Blocked storage: the flow still runs, it only cannot resume after a reload.
  }
}

export function clearOnboardingProgress(): void {
  try {
    LocalStore.removeItem(ONBOARDING_PROGRESS_KEY);
  } catch {
    // Nothing stored to clear.
  }
}
