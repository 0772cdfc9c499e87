import { relativeTime } from './formats';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import { SectionLoading } from './SectionLoading';

export interface ModelsSectionProps {
  state: SettingsState;
  actions: SettingsActions;
  hostedService: boolean;
}

export function ModelsSection({ state, actions, hostedService }: ModelsSectionProps) {
  const { busy, keys, activeSource, keyInputs } = state;
  return (
    <div className="settings-section">
      {hostedService ? (
        <p className="settings-hint">
          Your chat runs on Tavrin’s hosted models — included in your plan, and what you see under Billing.
          You don’t need to set anything here. Optionally, bring your own provider key to run the agent’s own
          work (builds, CLI) on your account instead. Keys are stored encrypted and never leave the server
          after saving.
        </p>
      ) : (
        <p className="settings-hint">
          Bring your own key, or use <strong>local</strong> — the agent’s own Claude Code / Codex sign-in on
          this machine. Keys are stored encrypted and never leave the server after saving.
        </p>
      )}
      <div className="settings-row">
        <label className="settings-row-text" htmlFor="settings-active-source">
          <strong>Active source</strong>
        </label>
        <select
          id="settings-active-source"
          className="settings-select"
          value={activeSource}
          disabled={busy}
          onChange={(event) => void actions.chooseSource(event.target.value)}
        >
          <option value="local">
            {hostedService ? 'Tavrin (hosted, included)' : 'local (agent’s own auth)'}
          </option>
          {keys
            .filter((key) => key.configured)
            .map((key) => (
              <option key={key.provider} value={key.provider}>
                {key.provider}
              </option>
            ))}
        </select>
      </div>
      {keys.length === 0 && state.awaitingFirstLoad ? <SectionLoading /> : null}
      <ul className="settings-list">
        {keys.map((key) => {
          const typed = keyInputs[key.provider] ?? '';
          return (
            <li key={key.provider} className="settings-row settings-row-wrap">
              <div className="settings-row-text">
                <strong>{key.provider}</strong>
                <span className="settings-muted">
                  {key.configured ? `key saved · updated ${relativeTime(key.updatedAt)}` : 'no key'}
                </span>
              </div>
              <div className="settings-inline-form">
                <input
                  className="settings-input"
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  aria-label={`${key.provider} key`}
                  placeholder={key.configured ? 'Replace key…' : 'Paste key…'}
                  value={typed}
                  onChange={(event) => actions.typeKey(key.provider, event.target.value)}
                />
                <button
                  type="button"
                  className="button button-small button-primary"
                  disabled={busy || typed.trim() === ''}
                  onClick={() => void actions.saveKey(key.provider)}
                >
                  Save
                </button>
                {key.configured ? (
                  <button
                    type="button"
                    className="button button-small"
                    disabled={busy}
                    onClick={() => void actions.removeKey(key.provider)}
                  >
                    Remove
                  </button>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
