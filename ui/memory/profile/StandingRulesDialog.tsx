import * as Dialog from '@radix-ui/react-dialog';
import type { Profile, RulesSnapshot } from '../../../client/endpoints/memory';
import { ArrowRight, Brain, LoaderCircle, Sparkles } from '../../common/icons';
import { EnforcedRulesCard } from './EnforcedRulesCard';
import { RuleCard } from './RuleCard';
import { grouped, ledePieces, miningPercent, rulesView, sourcePhrase } from './standingRules';
import { useStandingRules, type StandingRules } from './useStandingRules';
import '../memory.css';
import './profile.css';
import { closeOnEscape } from '../../common/escape';

interface StandingRulesDialogProps {
  open: boolean;
  onClose(): void;
  /** Offered when the history import is there to open; the layout closes this dialog to run it. */
  onImport?: () => void;
}

const keepOpen = (event: Event) => event.preventDefault();

export function StandingRulesDialog({ open, onClose, onImport }: StandingRulesDialogProps) {
  const rules = useStandingRules(open);
  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        {/* The close button, Escape, "Let's build" and the import action close it. */}
        <Dialog.Content
          className="memory-dialog rules-dialog"
          aria-describedby={undefined}
          onEscapeKeyDown={closeOnEscape(onClose)}
          onPointerDownOutside={keepOpen}
          onInteractOutside={keepOpen}
        >
          <header className="memory-dialog-head">
            <Dialog.Title className="memory-dialog-title">
              <Sparkles size={18} aria-hidden="true" />
              Your standing rules
            </Dialog.Title>
            <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
              ✕
            </button>
          </header>
          <div className="memory-dialog-body">
            <RulesBody rules={rules} onClose={onClose} onImport={onImport} />
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function RulesBody({
  rules,
  onClose,
  onImport,
}: {
  rules: StandingRules;
  onClose(): void;
  onImport: (() => void) | undefined;
}) {
  const { profile, snapshot, error, loading } = rules;
  if (!profile || !snapshot) {
    if (loading) {
      return (
        <div className="memory-center">
          <LoaderCircle className="spin" size={22} aria-hidden="true" />
          <p>Reading your history…</p>
        </div>
      );
    }
    return error ? (
      <p className="memory-alert" role="alert">
        {error}
      </p>
    ) : null;
  }
  switch (rulesView(profile, snapshot)) {
    case 'nothing':
      return <NothingYet onImport={onImport} />;
    case 'mining':
      return <Mining profile={profile} />;
    case 'ready':
      return <Ready profile={profile} snapshot={snapshot} rules={rules} onClose={onClose} />;
  }
}

function NothingYet({ onImport }: { onImport: (() => void) | undefined }) {
  return (
    <div className="memory-center">
      <Brain size={32} aria-hidden="true" className="memory-hero-icon" />
      <h3 className="memory-title">Nothing to supervise — yet.</h3>
      <p className="memory-hint">
        Import your ChatGPT or Claude history and Tavrin will surface the rules you keep re-teaching your
        agents — then enforce them on every future run, on any model.
      </p>
      {onImport ? (
        <button type="button" className="button button-primary" onClick={onImport}>
          Import your history
          <ArrowRight size={16} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

function Mining({ profile }: { profile: Profile }) {
  const percent = miningPercent(profile.stats);
  return (
    <div className="memory-center">
      <LoaderCircle className="spin" size={22} aria-hidden="true" />
      <h3 className="memory-title">Reading your history for the rules you keep repeating…</h3>
      <p className="memory-hint">
        We&apos;ve taken in <strong>{grouped(profile.stats.conversations)}</strong> sessions from{' '}
        {sourcePhrase(profile.stats.sources)}. The rules you&apos;ve corrected most will appear here — this
        usually takes a minute.
      </p>
      <meter className="memory-meter" aria-label="Reading your history" min={0} max={100} value={percent} />
    </div>
  );
}

function Ready({
  profile,
  snapshot,
  rules,
  onClose,
}: {
  profile: Profile;
  snapshot: RulesSnapshot;
  rules: StandingRules;
  onClose(): void;
}) {
  return (
    <div className="rules-ready">
      <p className="rules-lede">
        {ledePieces(profile.stats).map((piece, index) =>
          piece.bold ? <strong key={index}>{piece.text}</strong> : <span key={index}>{piece.text}</span>,
        )}
      </p>
      {snapshot.mining ? (
        <p className="memory-hint" role="status">
          <LoaderCircle className="spin" size={14} aria-hidden="true" /> Still reading your history — more
          rules may appear.
        </p>
      ) : null}
      {snapshot.rules.length > 0 ? (
        <div className="rule-list">
          {snapshot.rules.map((rule) => (
            <RuleCard key={rule.id} rule={rule} onDecide={rules.decide} />
          ))}
        </div>
      ) : snapshot.emerging.length > 0 ? (
        <div className="rule-list">
          <p className="rules-note">
            Early signals — seen only once or twice so far. We confirm a rule once you&apos;ve repeated it a
            few times, so a weak guess never gets enforced. A sample while we gather more:
          </p>
          {snapshot.emerging.map((rule) => (
            <RuleCard key={rule.id} rule={rule} sample onDecide={rules.decide} />
          ))}
        </div>
      ) : (
        <p className="rules-note">
          No repeated rules surfaced yet. As you correct your agents, Tavrin spots the ones you keep repeating
          and suggests them here.
        </p>
      )}
      <EnforcedRulesCard enforced={snapshot.enforced} onAdd={rules.add} onRemove={rules.remove} />
      {profile.entities.length > 0 ? (
        <section className="entities">
          <h3 className="entities-heading">What you work with</h3>
          <ul className="entity-list">
            {profile.entities.map((entity) => (
              <li key={entity.name} className="entity" title={entity.description}>
                <span className="entity-name">{entity.name}</span>
                {entity.description ? <span className="entity-description">{entity.description}</span> : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <p className="rules-footnote">
        Your rules travel with you into every Tavrin session — on any machine, held to what you&apos;ve
        already said.
      </p>
      <button type="button" className="button button-primary rules-build" onClick={onClose}>
        Let&apos;s build
      </button>
    </div>
  );
}
