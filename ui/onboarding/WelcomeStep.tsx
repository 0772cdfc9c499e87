import { ArrowRight, ShieldCheck } from '../common/icons';

export function WelcomeStep({ onNext }: { onNext(): void }) {
  return (
    <section className="onboarding-step">
      <h1 className="onboarding-title" tabIndex={-1}>
        Your agents, held to the rules you&apos;ve
        <br />
        already taught them.
      </h1>
      <p className="onboarding-text">
        Tavrin reads your past AI coding sessions, surfaces the rules you keep re-teaching your agents — with
        receipts — and enforces them on every future run, on any model.
      </p>
      <h2 className="onboarding-small-heading">Here&apos;s what you&apos;ll see about your agents:</h2>
      <figure className="sample-rule" aria-label="Example standing rule">
        <span className="sample-rule-tag">example</span>
        <p className="sample-rule-text">Never create barrel files (index.ts re-exports).</p>
        <span className="sample-rule-count">4× sessions</span>
        <blockquote className="sample-rule-quote">“no barrel files — I keep telling you this”</blockquote>
        <span className="sample-rule-enforced">
          <ShieldCheck size={14} aria-hidden="true" />
          Enforced on your next run
        </span>
      </figure>
      <div className="onboarding-actions">
        <button type="button" className="button button-primary" onClick={onNext}>
          Let&apos;s find yours
          <ArrowRight size={16} aria-hidden="true" />
        </button>
      </div>
    </section>
  );
}
