import { useEffect, useState } from 'react';
import {
  detectPlatform,
  installerAddress,
  NO_INSTALLER,
  PLATFORM_NAMES,
  thisMachine,
  type PlatformKey,
} from '../../client/platform';
import { readWatchAgentStatus, type WatchAgentStatus } from '../../client/host/watch-agent';
import { isHosted } from '../../client/transport';
import { Check, MonitorUp } from '../common/icons';
import './import.css';

export interface LocalSessionsCardProps {
  recommended: boolean;
  onContinue: () => void;
  /** Replaces the watch agent's status read (tests). */
  readStatus?: () => Promise<WatchAgentStatus>;
  /** The running platform (tests); detected when absent. */
  platform?: PlatformKey;
}

const CLI_LINE = 'tavrin ingest --source claude_code --yes && tavrin rules';

/** Local coding sessions as a source of the first run: the watch agent's state, or where to get the app. */
export function LocalSessionsCard(props: LocalSessionsCardProps) {
  return isHosted() ? <HostedCard {...props} /> : <BrowserCard {...props} />;
}

function RecommendedBadge({ recommended }: { recommended: boolean }) {
  return recommended ? (
    <span className="import-badge import-badge-recommended">Instant · recommended</span>
  ) : null;
}

function HostedCard({
  recommended,
  onContinue,
  readStatus = readWatchAgentStatus,
  platform = detectPlatform(),
}: LocalSessionsCardProps) {
  const machine = thisMachine(platform);
  const [status, setStatus] = useState<WatchAgentStatus | 'checking'>('checking');
  useEffect(() => {
    let live = true;
    readStatus()
      .catch((): WatchAgentStatus => 'unavailable')
      .then((answer) => {
        if (live) setStatus(answer);
      });
    return () => {
      live = false;
    };
  }, [readStatus]);
  const off = status === 'not-installed' || status === 'unavailable';

  return (
    <section className="import-card">
      <header className="import-card-head">
        {off ? <MonitorUp size={18} aria-hidden="true" /> : <Check size={18} aria-hidden="true" />}
        <h3 className="import-card-title">
          {off ? 'Local coding sessions' : 'Local coding sessions — syncing'}
        </h3>
        <RecommendedBadge recommended={recommended} />
      </header>
      <p className="import-card-text">
        {off
          ? `Automatic sync didn’t start on ${machine}. You can turn it on any time under Settings → Devices — or continue and import a history export instead.`
          : `Always-on ingest is on. Your Claude Code, Codex & Wispr Flow sessions on ${machine} sync automatically in the background — even when the app is closed. Only the digest ever leaves your device.`}
      </p>
      <button type="button" className="button button-primary import-card-button" onClick={onContinue}>
        {off ? 'Continue →' : 'Watch it sync →'}
      </button>
    </section>
  );
}

function BrowserCard({ recommended, onContinue, platform = detectPlatform() }: LocalSessionsCardProps) {
  const download = installerAddress(platform);
  const others = (['macos', 'windows', 'linux'] as const).filter(
    (other) => other !== platform && installerAddress(other) !== null,
  );
  return (
    <section className="import-card">
      <header className="import-card-head">
        <MonitorUp size={18} aria-hidden="true" />
        <h3 className="import-card-title">Connect your local coding sessions</h3>
        <RecommendedBadge recommended={recommended} />
      </header>
      <p className="import-card-text">
        The desktop app reads your Claude Code &amp; Codex sessions on this machine — plus Wispr Flow
        dictation, if you use it — and surfaces your rules in minutes. Only the digest ever leaves your
        device.
      </p>
      {download === null ? (
        <>
          <button
            type="button"
            className="button button-primary import-card-button"
            disabled
            aria-describedby="local-sessions-no-download"
          >
            <MonitorUp size={16} aria-hidden="true" />
            Download for {PLATFORM_NAMES[platform]}
          </button>
          <p id="local-sessions-no-download" className="import-card-note">
            {NO_INSTALLER}
          </p>
        </>
      ) : (
        <a className="button button-primary import-card-button" href={download}>
          <MonitorUp size={16} aria-hidden="true" />
          Download for {PLATFORM_NAMES[platform]}
        </a>
      )}
      {download !== null && platform === 'macos' ? (
        <p className="import-card-note">
          Universal (Apple Silicon &amp; Intel) · unsigned beta — if macOS blocks the first launch, click{' '}
          <strong>Done</strong>, then System Settings → Privacy &amp; Security → <strong>Open Anyway</strong>.
        </p>
      ) : null}
      {others.map((other) => (
        <p key={other} className="import-card-note">
          On {PLATFORM_NAMES[other]}?{' '}
          <a href={installerAddress(other) ?? undefined}>Download the {PLATFORM_NAMES[other]} app</a>
          {other === 'windows' ? ' (x64 · SmartScreen: More info → Run anyway).' : '.'}
        </p>
      ))}
      <button type="button" className="link-button import-card-continue" onClick={onContinue}>
        Installed and signed in? Watch your history import here →
      </button>
      <p className="import-card-note">
        Already have the CLI? Run: <code>{CLI_LINE}</code>
      </p>
    </section>
  );
}
