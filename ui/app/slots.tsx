import { Fragment, type ReactNode } from 'react';
import { ConnectorsDialog } from '../memory/connectors/ConnectorsDialog';
import { FeedbackDialog } from '../feedback/FeedbackDialog';
import { StandingRulesDialog } from '../memory/profile/StandingRulesDialog';
import { OnboardingFlow } from '../onboarding/OnboardingFlow';
import { SettingsPanel } from '../settings/SettingsPanel';
import { NotificationFeed } from '../notifications/NotificationFeed';
import type { AppSlots, PanelName, ShellContext } from './panels';
import { ImportPanel } from '../import/ImportPanel';
import { UpdateCenter } from '../update/UpdateCenter';

/** One view's share of the layout: the panels it provides and what it draws over the layout. */
interface OverlayEntry {
  panels: readonly PanelName[];
  render(shell: ShellContext): ReactNode;
}

// Each view that lives over the layout (a panel, the toasts, the update dialog) adds one entry here.
const overlayEntries: readonly OverlayEntry[] = [
  // First, so that the update banner sits at the very top of the layout.
  { panels: [], render: () => <UpdateCenter /> },
  {
    panels: ['profile'],
    render: (shell) => (
      <StandingRulesDialog
        open={shell.openPanel === 'profile'}
        onClose={shell.close}
        onImport={appSlots.panels?.includes('import') ? () => shell.open('import') : undefined}
      />
    ),
  },
  // Settings stays mounted while closed: its section, a rename and the deletion text last between openings.
  {
    panels: ['settings'],
    render: (shell) => <SettingsPanel open={shell.openPanel === 'settings'} onClose={shell.close} />,
  },
  { panels: ['import'], render: (shell) => <ImportPanel shell={shell} /> },
  {
    panels: ['connectors'],
    render: (shell) => (
      <ConnectorsDialog
        open={shell.openPanel === 'connectors'}
        onOpenChange={(open) => (open ? shell.open('connectors') : shell.close())}
        preload={shell.ready && shell.auth !== null}
      />
    ),
  },
  {
    panels: ['feedback'],
    render: (shell) => <FeedbackDialog open={shell.openPanel === 'feedback'} onClose={shell.close} />,
  },
  {
    panels: [],
    render: (shell) => (
      <NotificationFeed
        enabled={shell.ready && shell.auth !== null}
        generation={shell.auth?.generation ?? 0}
        activeThreadId={shell.activeThreadId}
        onReportArrived={shell.openReport}
      />
    ),
  },
];

export const appSlots: AppSlots = {
  onboarding: (finish) => <OnboardingFlow finishOnboarding={finish} />,
  panels: overlayEntries.flatMap((entry) => entry.panels),
  overlays: (shell) => (
    <>
      {overlayEntries.map((entry, index) => (
        <Fragment key={index}>{entry.render(shell)}</Fragment>
      ))}
    </>
  ),
};
