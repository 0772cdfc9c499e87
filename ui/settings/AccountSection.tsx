import { AutomaticUpdatesSwitch } from '../update/AutomaticUpdatesSwitch';
import type { SettingsActions, SettingsState } from './useSettingsPanel';

/** The confirmation holds the word DELETE, in any letter case, blanks around it ignored. */
export function deletionConfirmed(text: string): boolean {
  return text.trim().toUpperCase() === 'DELETE';
}

export interface AccountSectionProps {
  state: SettingsState;
  actions: SettingsActions;
}

export function AccountSection({ state, actions }: AccountSectionProps) {
  const { busy, deleteText, accountEmail } = state;
  return (
    <div className="settings-section">
      <div className="settings-row">
        <div className="settings-row-text">
          <strong>{accountEmail ? `Signed in as ${accountEmail}` : 'Signed in'}</strong>
          <span className="settings-muted">Your account is tied to the email you signed in with.</span>
        </div>
        <button type="button" className="button button-small" onClick={() => void actions.signOut()}>
          Sign out
        </button>
      </div>
      <AutomaticUpdatesSwitch />
      <section className="settings-danger" aria-labelledby="settings-delete-heading">
        <h3 id="settings-delete-heading">Delete account</h3>
        <p className="settings-hint">
          Permanently delete your account and <strong>everything Tavrin remembers about you</strong> — every
          conversation, digest, entity, and standing rule mined from your history. This cannot be undone, and
          it takes effect immediately.
        </p>
        <label className="settings-confirm-label" htmlFor="settings-delete-confirm">
          Type <strong>DELETE</strong> to confirm
        </label>
        <div className="settings-inline-form">
          <input
            id="settings-delete-confirm"
            className="settings-input"
            autoComplete="off"
            placeholder="DELETE"
            aria-label="Type DELETE to confirm account deletion"
            value={deleteText}
            onChange={(event) => actions.setDeleteText(event.target.value)}
          />
          <button
            type="button"
            className="button button-small button-danger"
            disabled={busy || !deletionConfirmed(deleteText)}
            onClick={() => void actions.deleteAccount()}
          >
            {busy ? 'Deleting…' : 'Delete my account'}
          </button>
        </div>
      </section>
    </div>
  );
}
