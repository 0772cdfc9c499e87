import { copyText } from '../common/clipboard';
import { relativeTime } from './formats';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import { SectionLoading } from './SectionLoading';

export interface TokensSectionProps {
  state: SettingsState;
  actions: SettingsActions;
}

export function TokensSection({ state, actions }: TokensSectionProps) {
  const { busy, tokens, freshToken, tokenName } = state;
  const create = () => {
    if (!busy && tokenName.trim() !== '') void actions.createToken();
  };
  return (
    <div className="settings-section">
      <p className="settings-hint">
        For headless use — CI, agents, the CLI on a box with no browser. Set as <code>TAVRIN_TOKEN</code>.
      </p>
      {freshToken !== null ? (
        <div className="settings-status-box" role="status">
          <p>
            <strong>Copy this now.</strong> It's shown once and can't be retrieved again — only a hash is
            stored.
          </p>
          <code className="settings-secret">{freshToken}</code>
          <div className="settings-row-actions">
            <button type="button" className="button button-small" onClick={() => void copyText(freshToken)}>
              Copy
            </button>
            <button type="button" className="button button-small" onClick={actions.dismissFreshToken}>
              Done
            </button>
          </div>
        </div>
      ) : null}
      <form
        className="settings-inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          create();
        }}
      >
        <input
          className="settings-input"
          placeholder="Token name (e.g. ci-box)"
          aria-label="Token name"
          value={tokenName}
          onChange={(event) => actions.setTokenName(event.target.value)}
        />
        <button
          type="submit"
          className="button button-small button-primary"
          disabled={busy || tokenName.trim() === ''}
        >
          Create
        </button>
      </form>
      {tokens.length > 0 ? null : state.awaitingFirstLoad ? (
        <SectionLoading />
      ) : (
        <p className="settings-empty">No tokens yet.</p>
      )}
      <ul className="settings-list">
        {tokens.map((token) => {
          const revoked = Boolean(token.revoked_at);
          return (
            <li key={token.id} className={revoked ? 'settings-row settings-row-dimmed' : 'settings-row'}>
              <div className="settings-row-text">
                <span className="settings-row-title">
                  <strong>{token.name}</strong>
                  {revoked ? <span className="settings-badge">revoked</span> : null}
                </span>
                <span className="settings-muted">
                  {token.token_prefix}… · last used {relativeTime(token.last_used_at)}
                </span>
              </div>
              {revoked ? null : (
                <button
                  type="button"
                  className="button button-small"
                  disabled={busy}
                  onClick={() => void actions.revokeToken(token.id)}
                >
                  Revoke
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
