import * as Dialog from '@radix-ui/react-dialog';
import { useState, type KeyboardEvent } from 'react';
import { AccountSection } from './AccountSection';
import { BillingSection } from './BillingSection';
import { DevicesSection } from './DevicesSection';
import { ModelsSection } from './ModelsSection';
import { liveSettingsService, type SettingsService } from './settingsService';
import { TokensSection } from './TokensSection';
import { UsageSection } from './UsageSection';
import { SECTIONS, useSettingsPanel } from './useSettingsPanel';
import './settings.css';

export interface SettingsPanelProps {
  open: boolean;
  onClose(): void;
  /** The service and host calls; the live ones unless a test hands its own. */
  service?: SettingsService;
}

/**
 * The settings dialog. It stays mounted while the layout lives, so the chosen section, a rename in
 * progress and the deletion text are still there at the next opening; every opening loads afresh.
 */
export function SettingsPanel({ open, onClose, service: given }: SettingsPanelProps) {
  const [service] = useState(() => given ?? liveSettingsService());
  const { state, actions } = useSettingsPanel(open, service);
  const { section, error } = state;

  // The tab row moves with the arrow keys, Home and End, as a tab list does.
  const tabKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = SECTIONS.findIndex((entry) => entry.key === section);
    const last = SECTIONS.length - 1;
    const target = {
      ArrowRight: index === last ? 0 : index + 1,
      ArrowLeft: index === 0 ? last : index - 1,
      Home: 0,
      End: last,
    }[event.key];
    const next = target === undefined ? undefined : SECTIONS[target];
    if (!next) return;
    event.preventDefault();
    actions.setSection(next.key);
    document.getElementById(`settings-tab-${next.key}`)?.focus();
  };

  const body = (() => {
    switch (section) {
      case 'devices':
        return (
          <DevicesSection
            state={state}
            actions={actions}
            hosted={service.hosted}
            platform={service.platform}
            onDownloadDesktop={
              service.desktopInstallerAddress === null
                ? null
                : () => void service.openExternal(service.desktopInstallerAddress ?? '')
            }
          />
        );
      case 'models':
        return <ModelsSection state={state} actions={actions} hostedService={service.hostedService} />;
      case 'tokens':
        return <TokensSection state={state} actions={actions} />;
      case 'usage':
        return <UsageSection state={state} actions={actions} />;
      case 'billing':
        return <BillingSection state={state} actions={actions} />;
      case 'account':
        return <AccountSection state={state} actions={actions} />;
    }
  })();

  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="settings-panel"
          aria-label="Settings"
          aria-describedby={undefined}
          // Only the close button closes the panel: a stray Escape or click outside must not throw away
          // a token shown once or a key being typed.
          onEscapeKeyDown={(event) => event.preventDefault()}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <header className="settings-header">
            <Dialog.Title className="settings-title">Settings</Dialog.Title>
            <button
              type="button"
              className="icon-button"
              aria-label="Close settings"
              onClick={() => actions.close(onClose)}
            >
              ✕
            </button>
          </header>
          <div className="settings-tabs" role="tablist" aria-label="Settings sections" onKeyDown={tabKeys}>
            {SECTIONS.map((entry) => (
              <button
                key={entry.key}
                type="button"
                role="tab"
                id={`settings-tab-${entry.key}`}
                aria-selected={entry.key === section}
                tabIndex={entry.key === section ? 0 : -1}
                aria-controls="settings-tabpanel"
                className="settings-tab"
                onClick={() => actions.setSection(entry.key)}
              >
                {entry.title}
              </button>
            ))}
          </div>
          {error !== null ? (
            <p className="settings-error" role="alert">
              {error}
            </p>
          ) : null}
          <div
            className="settings-body"
            role="tabpanel"
            id="settings-tabpanel"
            aria-labelledby={`settings-tab-${section}`}
          >
            {body}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
