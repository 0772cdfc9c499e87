import { useEffect, useRef, useState } from 'react';
import { addCorrection } from '../../client/endpoints/memory';
import { clampRule, trimRule } from '../../client/memory/rule-text';
import { ArrowRight, LoaderCircle, ShieldCheck } from '../common/icons';
import { BackButton } from './BackButton';

interface TeachStepProps {
  onBack(): void;
  /** "Skip", or going on once a rule is saved. */
  onNext(): void;
}

type TeachPhase = 'idle' | 'saving' | 'done';

export function TeachStep({ onBack, onNext }: TeachStepProps) {
  const [phase, setPhase] = useState<TeachPhase>('idle');
  const [text, setText] = useState('');
  const [saved, setSaved] = useState('');
  const [error, setError] = useState<string | null>(null);
  // Saving disables the field that had the focus; the saved rule's title takes it over.
  const doneTitle = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (phase === 'done') doneTitle.current?.focus();
  }, [phase]);
  // A save that answers after the step was left is no longer shown.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const save = async () => {
    const rule = trimRule(text);
    if (rule === '' || phase !== 'idle') return;
    setError(null);
    setPhase('saving');
    try {
      await addCorrection(rule);
      if (!live.current) return;
      setSaved(rule);
      setPhase('done');
    } catch (failure) {
      if (!live.current) return;
      setError(
        failure instanceof Error && failure.message
          ? failure.message
          : "Couldn't save that rule. Please try again.",
      );
      setPhase('idle');
    }
  };

  if (phase === 'done') {
    return (
      <section className="onboarding-step">
        <div className="taught-rule">
          <span className="taught-badge">
            <ShieldCheck size={14} aria-hidden="true" />
            Enforced on every run
          </span>
          <p className="taught-text">{saved}</p>
        </div>
        <h1 className="onboarding-title" tabIndex={-1} ref={doneTitle}>
          That’s the whole idea.
        </h1>
        <p className="onboarding-text">
          Your agents are now held to that rule — on any model, every run. Next, we’ll read your history and
          surface the rules you keep repeating without realizing it.
        </p>
        <div className="onboarding-actions">
          <button type="button" className="button button-primary" onClick={onNext}>
            Find the rest from my history
            <ArrowRight size={16} aria-hidden="true" />
          </button>
        </div>
      </section>
    );
  }

  const saving = phase === 'saving';
  return (
    <section className="onboarding-step">
      <BackButton onBack={onBack} />
      <h1 className="onboarding-title" tabIndex={-1}>
        Teach one rule right now.
      </h1>
      <p className="onboarding-text">
        What are you tired of repeating to your AI? Type it and it’s enforced on every run, starting now — no
        waiting on anything.
      </p>
      <textarea
        className="memory-field onboarding-rule-field"
        rows={2}
        value={text}
        placeholder="e.g. Always run the tests before saying a task is done."
        aria-label="A rule to enforce"
        disabled={saving}
        onChange={(event) => setText(clampRule(event.target.value))}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
            event.preventDefault();
            void save();
          }
        }}
      />
      {error ? (
        <p className="memory-alert" role="alert">
          {error}
        </p>
      ) : null}
      <div className="onboarding-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={saving || trimRule(text) === ''}
          onClick={() => void save()}
        >
          {saving ? (
            <>
              <LoaderCircle className="spin" size={16} aria-hidden="true" />
              Enforcing…
            </>
          ) : (
            <>
              <ShieldCheck size={16} aria-hidden="true" />
              Enforce it
            </>
          )}
        </button>
        <button type="button" className="link-button" onClick={onNext}>
          Skip
        </button>
      </div>
    </section>
  );
}
