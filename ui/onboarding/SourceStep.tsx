import { ExportImportCard } from '../import/ExportImportCard';
import { LocalSessionsCard } from '../import/LocalSessionsCard';
import { BackButton } from './BackButton';
import { sourceCardOrder, type Segment } from './onboardingSteps';

interface SourceStepProps {
  segment: Segment;
  onBack(): void;
  /** The first card that imports or continues moves the flow on. */
  onConnected(): void;
}

export function SourceStep({ segment, onBack, onConnected }: SourceStepProps) {
  return (
    <section className="onboarding-step">
      <BackButton onBack={onBack} />
      <h1 className="onboarding-title" tabIndex={-1}>
        Connect your history
      </h1>
      <p className="onboarding-text">
        Ranked by how fast you&apos;ll see your rules. Pick one — you can add the others later.
      </p>
      {/* The cards' own headings sit one level below this, as they do inside the import dialog. */}
      <h2 className="visually-hidden">Sources, fastest first</h2>
      <div className="onboarding-cards">
        {sourceCardOrder(segment).map((card, index) =>
          card.kind === 'local' ? (
            <LocalSessionsCard key="local" recommended={index === 0} onContinue={onConnected} />
          ) : (
            <ExportImportCard
              key={card.source}
              source={card.source}
              recommended={index === 0}
              onImported={onConnected}
            />
          ),
        )}
      </div>
    </section>
  );
}
