import { useId, useState } from 'react';
import { isHosted } from '../../client/host/bridge';
import { setAutomaticUpdates, updatePreference } from '../../client/host/update';

/**
 * The Settings row "Install updates automatically". Off, an update found at start-up is offered in
 * the banner instead of being installed at once. Only the desktop application updates itself.
 */
export function AutomaticUpdatesSwitch() {
  const [on, setOn] = useState(() => updatePreference() === 'auto');
  const [failed, setFailed] = useState(false);
  const hintId = useId();
  if (!isHosted()) return null;
  const toggle = () => {
    try {
      setAutomaticUpdates(!on);
      setOn(!on);
      setFailed(false);
    } catch {
      setFailed(true);
    }
  };
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <strong>Install updates automatically</strong>
        <span id={hintId} className="settings-muted">
          {failed
            ? 'Tavrin couldn\u2019t save this choice; it is unchanged.'
            : on
              ? 'New versions are installed when Tavrin starts, then it relaunches.'
              : 'New versions are offered at the top of the window; you choose when to install.'}
        </span>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-describedby={hintId}
        aria-label="Install updates automatically"
        className={`settings-switch${on ? ' on' : ''}`}
        onClick={toggle}
      >
        <span className="settings-switch-knob" />
      </button>
    </div>
  );
}
