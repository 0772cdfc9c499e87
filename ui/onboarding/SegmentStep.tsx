import type { ComponentType } from 'react';
import { Boxes, Sparkles, Terminal } from '../common/icons';
import { BackButton } from './BackButton';
import type { Segment } from './onboardingSteps';

const CHOICES: { segment: Segment; Icon: ComponentType<{ size?: number }>; title: string; text: string }[] = [
  {
    segment: 'coder',
    Icon: Terminal,
    title: 'I code with AI agents',
    text: 'Claude Code, Codex, Wispr Flow… — your local sessions become rules instantly.',
  },
  {
    segment: 'chat',
    Icon: Sparkles,
    title: 'Mostly ChatGPT / Claude',
    text: "Bring your chat history — we'll mine it for your standing rules.",
  },
  {
    segment: 'both',
    Icon: Boxes,
    title: 'Both — I code and chat with AI',
    text: "We'll pull rules from your coding sessions and your chat history.",
  },
];

export function SegmentStep({ onBack, onChoose }: { onBack(): void; onChoose(segment: Segment): void }) {
  return (
    <section className="onboarding-step">
      <BackButton onBack={onBack} />
      <h1 className="onboarding-title" tabIndex={-1}>
        How do you work with AI?
      </h1>
      <p className="onboarding-text">This just points us at the fastest source of your history.</p>
      <div className="segment-choices">
        {CHOICES.map(({ segment, Icon, title, text }) => (
          <button key={segment} type="button" className="segment-choice" onClick={() => onChoose(segment)}>
            <span className="segment-icon" aria-hidden="true">
              <Icon size={20} />
            </span>
            <span className="segment-copy">
              <span className="segment-title">{title}</span>
              <span className="segment-text">{text}</span>
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}
