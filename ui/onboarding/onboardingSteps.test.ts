import { describe, expect, it } from 'vitest';
import {
  initialOnboarding,
  onboardingReducer,
  sourceCardOrder,
  type OnboardingAction,
  type OnboardingStep,
} from './onboardingSteps';

const at = (step: OnboardingStep) => ({ ...initialOnboarding, step });
const steps: OnboardingStep[] = ['welcome', 'teach', 'segment', 'source', 'connect', 'importing'];

// Every action from every step: where it leads, or null where the step has no such action.
const table: [OnboardingAction['type'], Partial<Record<OnboardingStep, OnboardingStep>>][] = [
  ['welcome-accepted', { welcome: 'teach' }],
  ['went-back', { teach: 'welcome', segment: 'teach', source: 'segment' }],
  ['teach-left', { teach: 'segment' }],
  ['segment-chosen', { segment: 'source' }],
  ['source-connected', { source: 'connect' }],
  ['rules-requested', { connect: 'importing' }],
];

describe('onboarding transitions', () => {
  const cases = table.flatMap(([type, moves]) =>
    steps.map((from) => [type, from, moves[from] ?? null] as const),
  );

  it.each(cases)('%s from %s goes to %s', (type, from, to) => {
    const action = (type === 'segment-chosen' ? { type, segment: 'chat' } : { type }) as OnboardingAction;
    const before = at(from);
    const next = onboardingReducer(before, action);
    if (to === null) {
      expect(next).toBe(before);
    } else {
      expect(next.step).toBe(to);
      expect(next.entry).toBe(1);
    }
  });

  it('keeps the chosen segment through going back and forth', () => {
    const moves: OnboardingAction[] = [
      { type: 'welcome-accepted' },
      { type: 'teach-left' },
      { type: 'segment-chosen', segment: 'chat' },
      { type: 'went-back' },
      { type: 'went-back' },
      { type: 'teach-left' },
    ];
    const state = moves.reduce(onboardingReducer, initialOnboarding);
    expect(state).toEqual({ step: 'segment', segment: 'chat', entry: 6 });
    expect(onboardingReducer(state, { type: 'segment-chosen', segment: 'both' }).segment).toBe('both');
  });

  it('starts at welcome as a coder', () => {
    expect(initialOnboarding).toEqual({ step: 'welcome', segment: 'coder', entry: 0 });
  });
});

describe('source cards by segment', () => {
  it.each([
    ['chat', ['export:claude', 'export:chatgpt', 'local']],
    ['coder', ['local', 'export:claude', 'export:chatgpt']],
    ['both', ['local', 'export:claude', 'export:chatgpt']],
  ] as const)('%s', (segment, order) => {
    expect(
      sourceCardOrder(segment).map((card) => (card.kind === 'export' ? `export:${card.source}` : card.kind)),
    ).toEqual(order);
  });
});
