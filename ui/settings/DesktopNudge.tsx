import { NO_INSTALLER } from '../../client/platform';
import { ArrowRight, Monitor } from '../common/icons';

export interface DesktopNudgeProps {
  feature: string;
  detail: string;
  /** Null when the build names no installer: the button is then disabled, with the reason. */
  onDownload: (() => void) | null;
}

/** Tells a browser-mode user that a feature needs the desktop app, and where to get it. */
export function DesktopNudge({ feature, detail, onDownload }: DesktopNudgeProps) {
  return (
    <aside className="desktop-nudge" role="note">
      <span className="desktop-nudge-badge" aria-hidden="true">
        <Monitor size={18} />
      </span>
      <div className="desktop-nudge-body">
        <p className="desktop-nudge-title">{feature} lives on the desktop app</p>
        <p className="desktop-nudge-detail">{detail}</p>
        <button
          type="button"
          className="button button-small button-primary"
          disabled={onDownload === null}
          aria-describedby={onDownload === null ? 'desktop-nudge-unavailable' : undefined}
          onClick={onDownload ?? undefined}
        >
          Download the desktop app
          <ArrowRight size={14} aria-hidden="true" />
        </button>
        {onDownload === null ? (
          <p id="desktop-nudge-unavailable" className="desktop-nudge-detail">
            {NO_INSTALLER}
          </p>
        ) : null}
      </div>
    </aside>
  );
}
