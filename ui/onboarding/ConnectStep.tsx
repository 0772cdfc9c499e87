import { ArrowRight, Building, Link } from '../common/icons';
import { ConnectorCard } from '../memory/connectors/ConnectorCard';

export function ConnectStep({ onNext }: { onNext(): void }) {
  return (
    <section className="onboarding-step">
      <h1 className="onboarding-title" tabIndex={-1}>
        Connect your work tools
      </h1>
      <p className="onboarding-text">
        Optional — while we read your history, connect Linear or Attio so Tavrin knows what you’re actually
        working on. You can always do this later in Connectors.
      </p>
      {/* The cards' own headings sit one level below this, as they do in Connectors. */}
      <h2 className="visually-hidden">Work tools</h2>
      <div className="onboarding-cards">
        <ConnectorCard
          id="linear"
          name="Linear"
          icon={<Link size={18} />}
          description="Your issues and projects — so rules and context reflect what you're shipping."
          authType="api_key"
          keyHelp="Linear → Settings → Security & access → Personal API keys"
        />
        <ConnectorCard
          id="attio"
          name="Attio"
          icon={<Building size={18} />}
          description="Your CRM records — who you work with and what you're building for them."
          authType="oauth2"
        />
      </div>
      <div className="onboarding-actions">
        <button type="button" className="button button-primary" onClick={onNext}>
          See my standing rules
          <ArrowRight size={16} aria-hidden="true" />
        </button>
      </div>
    </section>
  );
}
