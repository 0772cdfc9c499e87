// The first-run flow's steps as a pure reducer: each action moves only from the step it belongs to,
// so a late answer from a step the user has already left changes nothing.
import { isObject } from '../../client/endpoints/validate';

export type OnboardingStep = 'welcome' | 'teach' | 'segment' | 'source' | 'connect' | 'importing';
export type Segment = 'coder' | 'chat' | 'both';

export interface OnboardingState {
  step: OnboardingStep;
  segment: Segment;
  /** Counts step entries, so a step's screen starts afresh each time it is entered. */
  entry: number;
}

export type OnboardingAction =
  | { type: 'welcome-accepted' }
  | { type: 'went-back' }
  | { type: 'teach-left' }
  | { type: 'segment-chosen'; segment: Segment }
  | { type: 'source-connected' }
  | { type: 'rules-requested' };

export const initialOnboarding: OnboardingState = { step: 'welcome', segment: 'coder', entry: 0 };

const BACK: Partial<Record<OnboardingStep, OnboardingStep>> = {
  teach: 'welcome',
  segment: 'teach',
  source: 'segment',
};

function enter(state: OnboardingState, step: OnboardingStep, patch: Partial<OnboardingState> = {}) {
  return { ...state, ...patch, step, entry: state.entry + 1 };
}

export function onboardingReducer(state: OnboardingState, action: OnboardingAction): OnboardingState {
  switch (action.type) {
    case 'welcome-accepted':
      return state.step === 'welcome' ? enter(state, 'teach') : state;
    case 'went-back': {
      const previous = BACK[state.step];
      return previous ? enter(state, previous) : state;
    }
    case 'teach-left':
      return state.step === 'teach' ? enter(state, 'segment') : state;
    case 'segment-chosen':
      return state.step === 'segment' ? enter(state, 'source', { segment: action.segment }) : state;
    case 'source-connected':
      return state.step === 'source' ? enter(state, 'connect') : state;
    case 'rules-requested':
      return state.step === 'connect' ? enter(state, 'importing') : state;
  }
}

export type SourceCard = { kind: 'export'; source: 'claude' | 'chatgpt' } | { kind: 'local' };

/** The history sources, fastest first for the way the user works; the first is the recommended one. */
export function sourceCardOrder(segment: Segment): SourceCard[] {
  const claude: SourceCard = { kind: 'export', source: 'claude' };
  const chatgpt: SourceCard = { kind: 'export', source: 'chatgpt' };
  const local: SourceCard = { kind: 'local' };
  return segment === 'chat' ? [claude, chatgpt, local] : [local, claude, chatgpt];
}

const STEPS: readonly OnboardingStep[] = ['welcome', 'teach', 'segment', 'source', 'connect', 'importing'];
const SEGMENTS: readonly Segment[] = ['coder', 'chat', 'both'];

/** The step and segment as stored across reloads; the entry count is the page's own. */
export function onboardingRecord(state: OnboardingState): string {
  return JSON.stringify({ step: state.step, segment: state.segment });
}

/** The flow as stored by an earlier page, resumed at its step, or null when nothing usable is stored. */
export function resumedOnboarding(record: string | null): OnboardingState | null {
  if (record === null) return null;
  try {
    const value: unknown = JSON.parse(record);
    if (!isObject(value)) return null;
    const step = STEPS.find((known) => known === value.step);
    const segment = SEGMENTS.find((known) => known === value.segment);
    return step && segment ? { step, segment, entry: 0 } : null;
  } catch {
    return null;
  }
}
