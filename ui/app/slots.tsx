import { lazy, Suspense, type ReactNode } from 'react';
import type { AppSlots, PanelName, ShellContext } from './panels';

// Each view's code is a chunk of its own, fetched when the layout first draws it, so the first
// screen waits for none of them.
const ConnectorsDialog = lazy(() =>
  import('../memory/connectors/ConnectorsDialog').then((m) => ({ default: m.ConnectorsDialog })),
);
const FeedbackDialog = lazy(() =>
  import('../feedback/FeedbackDialog').then((m) => ({ default: m.FeedbackDialog })),
);
const StandingRulesDialog = lazy(() =>
  import('../memory/profile/StandingRulesDialog').then((m) => ({ default: m.StandingRulesDialog })),
);
const OnboardingFlow = lazy(() =>
  import('../onboarding/OnboardingFlow').then((m) => ({ default: m.OnboardingFlow })),
);
const SettingsPanel = lazy(() =>
  import('../settings/SettingsPanel').then((m) => ({ default: m.SettingsPanel })),
);
const NotificationFeed = lazy(() =>
  import('../notifications/NotificationFeed').then((m) => ({ default: m.NotificationFeed })),
);
const ImportPanel = lazy(() => import('../import/ImportPanel').then((m) => ({ default: m.ImportPanel })));
const UpdateCenter = lazy(() => import('../update/UpdateCenter').then((m) => ({ default: m.UpdateCenter })));

/** One view's share of the layout: the panels it provides and what it draws over the layout. */
interface OverlayEntry {
  panels: readonly PanelName[];
  render(shell: ShellContext): ReactNode;
}

// Each view that lives over the layout (a panel, the toasts) adds one entry here.
const overlayEntries: readonly OverlayEntry[] = [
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
  onboarding: (finish) => (
    <Suspense fallback={null}>
      <OnboardingFlow finishOnboarding={finish} />
    </Suspense>
  ),
  panels: overlayEntries.flatMap((entry) => entry.panels),
  updates: (floating) => (
    <Suspense fallback={null}>
      <UpdateCenter floating={floating} />
    </Suspense>
  ),
  overlays: (shell) => (
    <>
      {overlayEntries.map((entry, index) => (
        <Suspense key={index} fallback={null}>
          {entry.render(shell)}
        </Suspense>
      ))}
    </>
  ),
};
