import { useEffect, useReducer, useRef, type Dispatch, type ReactNode } from 'react';
import { ConnectStep } from './ConnectStep';
import { ImportProgressScreen } from './ImportProgressScreen';
import { loadOnboardingProgress, saveOnboardingProgress } from './onboardingProgress';
import {
  initialOnboarding,
  onboardingReducer,
  type OnboardingAction,
  type OnboardingState,
} from './onboardingSteps';
import { SegmentStep } from './SegmentStep';
import { SourceStep } from './SourceStep';
import { TeachStep } from './TeachStep';
import { WelcomeStep } from './WelcomeStep';
import '../memory/memory.css';
import './onboarding.css';

interface OnboardingFlowProps {
  /** Ends the flow; with reveal the layout opens the standing rules. */
  finishOnboarding(reveal: boolean): void;
}

/** The first run, in place of the layout: from what standing rules are to the first memory. */
export function OnboardingFlow({ finishOnboarding }: OnboardingFlowProps) {
  const [state, dispatch] = useReducer(
    onboardingReducer,
    null,
    () => loadOnboardingProgress() ?? initialOnboarding,
  );
  useEffect(() => saveOnboardingProgress(state), [state]);
  const step = useRef<HTMLDivElement>(null);
  // The control that moved the flow went away with its step: the focus goes to the new step's title,
  // so the keyboard carries on from there and a screen reader announces where the user now is.
  useEffect(() => {
    if (state.entry === 0) return;
    step.current?.querySelector<HTMLElement>('.onboarding-title')?.focus();
  }, [state.entry]);
  return (
    <main className="onboarding">
      <div className="drag-strip" data-window-drag="" />
      <div className="onboarding-card">
        <div className="onboarding-brand">
          <span className="onboarding-logo">Tavrin</span>
          <button
            type="button"
            className="link-button onboarding-skip"
            onClick={() => finishOnboarding(false)}
          >
            Skip for now
          </button>
        </div>
        {/* Keyed by the entry, so a step entered again starts with nothing typed or saved. */}
        <div key={state.entry} ref={step}>
          {stepScreen(state, dispatch, finishOnboarding)}
        </div>
      </div>
    </main>
  );
}

function stepScreen(
  state: OnboardingState,
  dispatch: Dispatch<OnboardingAction>,
  finish: (reveal: boolean) => void,
): ReactNode {
  const back = () => dispatch({ type: 'went-back' });
  switch (state.step) {
    case 'welcome':
      return <WelcomeStep onNext={() => dispatch({ type: 'welcome-accepted' })} />;
    case 'teach':
      return <TeachStep onBack={back} onNext={() => dispatch({ type: 'teach-left' })} />;
    case 'segment':
      return (
        <SegmentStep onBack={back} onChoose={(segment) => dispatch({ type: 'segment-chosen', segment })} />
      );
    case 'source':
      return (
        <SourceStep
          segment={state.segment}
          onBack={back}
          onConnected={() => dispatch({ type: 'source-connected' })}
        />
      );
    case 'connect':
      return <ConnectStep onNext={() => dispatch({ type: 'rules-requested' })} />;
    case 'importing':
      return <ImportProgressScreen onReveal={() => finish(true)} onContinue={() => finish(false)} />;
  }
}
