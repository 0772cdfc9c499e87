import type { KeyboardEvent } from 'react';
import type { Device } from '../../client/endpoints/devices';
import { thisMachine, thisMachines, type PlatformKey } from '../../client/platform';
import { DesktopNudge } from './DesktopNudge';
import { relativeTime } from './formats';
import type { WatchAgentStatus } from './settingsService';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import { SectionLoading } from './SectionLoading';

const NUDGE_DETAIL =
  'Devices show up here once the desktop app syncs your local sessions. The web app can’t watch local files — install the desktop app to add this machine and keep every device in sync.';

export function agentRow(
  status: Exclude<WatchAgentStatus, 'unavailable'>,
  platform: PlatformKey,
): { line: string; button: string } {
  switch (status) {
    case 'running':
      return {
        line: `On — new sessions on ${thisMachine(platform)} sync automatically, even when the app is closed.`,
        button: 'Turn off',
      };
    case 'installed':
      return {
        line: 'Installed but not running — it starts at your next login, or turn it on now.',
        button: 'Turn on',
      };
    case 'not-installed':
      return {
        line: `Off — turn on to sync ${thisMachines(platform)} sessions automatically in the background.`,
        button: 'Turn on',
      };
  }
}

export const RENAME_MAX_LENGTH = 120;

function displayName(device: Device): string {
  return device.custom_name ? device.custom_name : device.name;
}

/** "{model} · last seen …", and the reported name when the user gave the machine another. */
export function deviceDetail(device: Device, now?: number): string {
  const model = device.model || device.platform || 'unknown';
  const line = `${model} · last seen ${relativeTime(device.last_seen_at, now)}`;
  return device.custom_name ? `${line} · reports as ${device.name}` : line;
}

export interface DevicesSectionProps {
  state: SettingsState;
  actions: SettingsActions;
  hosted: boolean;
  platform: PlatformKey;
  onDownloadDesktop: (() => void) | null;
}

export function DevicesSection({ state, actions, hosted, platform, onDownloadDesktop }: DevicesSectionProps) {
  const { busy, devices, thisInstallId, agentStatus, rename } = state;
  const agent = agentStatus === 'unavailable' ? null : agentRow(agentStatus, platform);

  const renameKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (!busy) void actions.saveRename();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      actions.cancelRename();
    }
  };

  return (
    <div className="settings-section">
      {hosted ? null : (
        <DesktopNudge feature="Device sync" detail={NUDGE_DETAIL} onDownload={onDownloadDesktop} />
      )}
      {agent ? (
        <div className="settings-row">
          <div className="settings-row-text">
            <strong>Always-on ingest</strong>
            <span className="settings-muted">{agent.line}</span>
          </div>
          <button
            type="button"
            className="button button-small"
            disabled={busy}
            onClick={() => void (agentStatus === 'running' ? actions.turnAgentOff() : actions.turnAgentOn())}
          >
            {agent.button}
          </button>
        </div>
      ) : null}
      <p className="settings-hint">
        Machines that have synced to your memory. Conversations carry the device they came from — anything
        older than device tracking simply shows no device, which is honest rather than guessed.
      </p>
      {devices.length > 0 ? null : state.awaitingFirstLoad ? (
        <SectionLoading />
      ) : (
        <p className="settings-empty">No devices yet.</p>
      )}
      <ul className="settings-list">
        {devices.map((device) => (
          <li key={device.id} className="settings-row">
            {rename?.deviceId === device.id ? (
              <div className="settings-inline-form">
                <input
                  className="settings-input"
                  autoFocus
                  maxLength={RENAME_MAX_LENGTH}
                  value={rename.text}
                  placeholder={device.name}
                  aria-label={`Rename ${device.name}`}
                  onChange={(event) => actions.typeRename(event.target.value)}
                  onKeyDown={renameKeys}
                />
                <button
                  type="button"
                  className="button button-small button-primary"
                  disabled={busy}
                  onClick={() => void actions.saveRename()}
                >
                  Save
                </button>
                <button
                  type="button"
                  className="button button-small"
                  disabled={busy}
                  onClick={actions.cancelRename}
                >
                  Cancel
                </button>
              </div>
            ) : (
              <>
                <div className="settings-row-text">
                  <span className="settings-row-title">
                    <strong>{displayName(device)}</strong>
                    {device.install_id === thisInstallId ? (
                      <span className="settings-badge">this machine</span>
                    ) : null}
                    {device.is_primary ? (
                      <span className="settings-badge settings-badge-accent">primary</span>
                    ) : null}
                  </span>
                  <span className="settings-muted">{deviceDetail(device)}</span>
                </div>
                <div className="settings-row-actions">
                  <button
                    type="button"
                    className="button button-small"
                    disabled={busy}
                    onClick={() => actions.startRename(device)}
                  >
                    Rename
                  </button>
                  {device.is_primary ? null : (
                    <button
                      type="button"
                      className="button button-small"
                      disabled={busy}
                      onClick={() => void actions.makePrimary(device.id)}
                    >
                      Make primary
                    </button>
                  )}
                </div>
              </>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
