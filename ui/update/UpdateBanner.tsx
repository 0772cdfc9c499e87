import type { AvailableUpdate } from '../../client/host/update';
import './update.css';

interface UpdateBannerProps {
  update: AvailableUpdate;
  installing: boolean;
  onInstall(): void;
  onLater(): void;
}

/** The strip at the top of the layout that offers an update found at start-up. */
export function UpdateBanner({ update, installing, onInstall, onLater }: UpdateBannerProps) {
  return (
    <div className="update-banner" role="status">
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
