import { useState } from 'react';
import type { EnforcedRule } from '../../../client/endpoints/memory';
import { clampRule, trimRule } from '../../../client/memory/rule-text';
import { Plus, ShieldCheck, X } from '../../common/icons';

interface EnforcedRulesCardProps {
  enforced: EnforcedRule[];
  onAdd(text: string): void;
  onRemove(rule: string): void;
}

export function EnforcedRulesCard({ enforced, onAdd, onRemove }: EnforcedRulesCardProps) {
  const [draft, setDraft] = useState('');
  const submit = () => {
    const text = trimRule(draft);
    setDraft('');
    if (text !== '') onAdd(text);
  };
  return (
    <section className="enforced-card">
      <h3 className="enforced-heading">
        <ShieldCheck size={16} aria-hidden="true" />
        {enforced.length > 0 ? `Enforced on every run · ${enforced.length}` : 'Enforced on every run'}
      </h3>
      {enforced.length === 0 ? (
        <p className="enforced-empty">Nothing enforced yet — accept a rule above, or add one below.</p>
      ) : (
        <ul className="enforced-list">
          {enforced.map((entry, index) => (
            // The same text may be listed twice until the next read.
            <li key={`${index}:${entry.rule}`} className="enforced-row">
              <span className="enforced-text">{entry.rule}</span>
              {entry.source ? <span className="enforced-source">{entry.source}</span> : null}
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove: ${entry.rule}`}
                onClick={() => onRemove(entry.rule)}
              >
                <X size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <form
        className="enforced-add"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input
          className="memory-field"
          value={draft}
          placeholder="Add a rule — e.g. “Always run the tests before saying done.”"
          aria-label="Add a rule"
          // The limit is in characters, as the service counts them; maxLength would count an emoji twice.
          onChange={(event) => setDraft(clampRule(event.target.value))}
        />
        <button type="submit" className="icon-button" aria-label="Add rule" disabled={trimRule(draft) === ''}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </form>
    </section>
  );
}
