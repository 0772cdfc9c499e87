import type { KeyboardEvent } from 'react';
import type { Device } from '../../client/endpoints/devices';
import { thisMachine, thisMachines, type PlatformKey } from '../../client/platform';
import { DesktopNudge } from './DesktopNudge';
import { relativeTime } from './formats';
import type { WatchAgentState } from './settingsService';
import type { AgentWork } from './useWatchAgent';
import type { SettingsActions, SettingsState } from './useSettingsPanel';
import { SectionLoading } from './SectionLoading';
import { ESCAPE_LOCAL } from '../common/escape';

const NUDGE_DETAIL =
  'Devices show up here once the desktop app syncs your local sessions. The web app can’t watch local files — install the desktop app to add this machine and keep every device in sync.';

export type AgentAction = 'on' | 'off' | 'cancel' | 'check';

export interface AgentRow {
  line: string;
  button: string;
  action: AgentAction;
  /** Work is under way: the line is a live status with a progress bar. */
  working: boolean;
}

/** The "Always-on ingest" row for the agent's state and the work running on it; null hides the row. */
export function agentRow(agent: WatchAgentState, work: AgentWork, platform: PlatformKey): AgentRow | null {
  const machine = thisMachine(platform);
  if (work === 'turning-on') {
    return {
      line: `Turning on — giving the watch agent its own token and starting it on ${machine}…`,
      button: 'Cancel',
      action: 'cancel',
      working: true,
    };
  }
  if (work === 'turning-off') {
    return {
      line: 'Turning off — stopping the watch agent…',
      button: 'Turn off',
      action: 'off',
      working: true,
    };
  }
  if (agent.status === 'unavailable') {
    // In a browser there is no agent; in the desktop app a status that cannot be read is a fault.
    if (agent.problem === null) return null;
    return {
      line: `The watch agent is missing or not working on ${machine}, so nothing syncs in the background (${agent.problem}). Reinstalling Tavrin restores it.`,
      button: 'Check again',
      action: 'check',
      working: false,
    };
  }
  if (agent.tokenRejected && agent.status !== 'not-installed') {
    return {
      line: `Sync stopped — the service no longer accepts the watch agent’s token, so new sessions on ${machine} aren’t uploading. Reconnect to give it a new one.`,
      button: 'Reconnect',
      action: 'on',
      working: false,
    };
  }
  switch (agent.status) {
    case 'running':
      return {
        line: `On — new sessions on ${machine} sync automatically, even when the app is closed.`,
        button: 'Turn off',
        action: 'off',
        working: false,
      };
    case 'installed':
      return {
        line: 'Installed but not running — it starts at your next login, or turn it on now.',
        button: 'Turn on',
        action: 'on',
        working: false,
      };
    case 'not-installed':
      return {
        line: `Off — turn on to sync ${thisMachines(platform)} sessions automatically in the background.`,
        button: 'Turn on',
        action: 'on',
        working: false,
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
  const { busy, devices, thisInstallId, rename } = state;
  const agent = agentRow(state.agent, state.agentWork, platform);
  const runAgentAction = (action: AgentAction) => {
    if (action === 'on') void actions.turnAgentOn();
    else if (action === 'off') void actions.turnAgentOff();
    else if (action === 'cancel') actions.cancelAgent();
    else void actions.checkAgent();
  };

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
            <span className="settings-muted" role={agent.working ? 'status' : undefined}>
              {agent.line}
            </span>
            {agent.working ? <progress className="settings-progress" aria-label="Always-on ingest" /> : null}
          </div>
          <button
            type="button"
            className="button button-small"
            // Cancel stays available while the rest of the panel works; the others follow the busy flag.
            disabled={agent.action === 'cancel' ? false : busy || state.agentWork !== null}
            onClick={() => runAgentAction(agent.action)}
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
                  {...ESCAPE_LOCAL}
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
