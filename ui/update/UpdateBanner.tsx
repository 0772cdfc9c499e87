import type { AvailableUpdate } from '../../client/host/update';
import './update.css';

interface UpdateBannerProps {
  update: AvailableUpdate;
  installing: boolean;
  /** Over a screen other than the layout, which has no strip of its own for it. */
  floating?: boolean;
  onInstall(): void;
  onLater(): void;
}

const bannerClass = (floating?: boolean) => `update-banner${floating ? ' update-banner-floating' : ''}`;

/** The strip at the top of the layout that offers an update found at start-up. */
export function UpdateBanner({ update, installing, floating, onInstall, onLater }: UpdateBannerProps) {
  return (
    <div className={bannerClass(floating)} role="status">
      <span className="update-banner-text">
        {`Tavrin ${update.version} is available.`}
        {installing ? ' Installing\u2026' : ''}
      </span>
      <button
        type="button"
        className="button button-primary button-small"
        disabled={installing}
        onClick={onInstall}
      >
        {installing ? 'Updating\u2026' : 'Update now'}
      </button>
      {installing ? null : (
        <button type="button" className="button button-secondary button-small" onClick={onLater}>
          Later
        </button>
      )}
    </div>
  );
}

/** The quiet strip that says, once, what the last install and relaunch came to. */
export function UpdateNotice({
  text,
  floating,
  onDismiss,
}: {
  text: string;
  floating?: boolean;
  onDismiss(): void;
}) {
  return (
    <div className={`${bannerClass(floating)} update-notice`} role="status">
      <span className="update-banner-text">{text}</span>
      <button type="button" className="button button-secondary button-small" onClick={onDismiss}>
        OK
      </button>
    </div>
  );
}
