import { useState } from 'react';
import type { MinedRule } from '../../../client/endpoints/memory';
import { Check, X } from '../../common/icons';
import { sessionWord, type RuleDecision } from './standingRules';

interface RuleCardProps {
  rule: MinedRule;
  /** An early signal, shown as a sample rather than a confirmed rule. */
  sample?: boolean;
  onDecide(rule: MinedRule, decision: RuleDecision): void;
}

export function RuleCard({ rule, sample = false, onDecide }: RuleCardProps) {
  // Either button locks the card: the decision is already on its way.
  const [decided, setDecided] = useState(false);
  const decide = (decision: RuleDecision) => {
    setDecided(true);
    onDecide(rule, decision);
  };
  return (
    <article className={sample ? 'rule-card rule-card-sample' : 'rule-card'}>
      <div className="rule-card-head">
        <p className="rule-text">{rule.rule}</p>
        <span className="rule-count" title={`Seen across ${rule.occurrences} of your sessions`}>
          {`${rule.occurrences}× ${sessionWord(rule.occurrences)}`}
        </span>
      </div>
      {rule.reason ? <p className="rule-reason">{`Because you ${rule.reason}`}</p> : null}
      {rule.quote ? <blockquote className="rule-quote">{`“${rule.quote}”`}</blockquote> : null}
      <div className="rule-actions">
        <button
          type="button"
          className="button button-small button-primary"
          disabled={decided}
          onClick={() => decide('enforce')}
        >
          <Check size={14} aria-hidden="true" />
          Enforce this
        </button>
        <button
          type="button"
          className="button button-small"
          disabled={decided}
          onClick={() => decide('dismiss')}
        >
          <X size={14} aria-hidden="true" />
          Dismiss
        </button>
      </div>
    </article>
  );
}
