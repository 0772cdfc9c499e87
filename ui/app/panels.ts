import type { ReactNode } from 'react';
import type { AuthSnapshot } from '../../client/session/auth';
import type { ConversationSelection } from './startup';

/** The panels over the layout; at most one is open at a time. */
export type PanelName = 'connectors' | 'settings' | 'import' | 'profile' | 'feedback';

/** What a panel (or a toast, or the update dialog) can see and do from its slot in the layout. */
export interface ShellContext {
  openPanel: PanelName | null;
  open(panel: PanelName): void;
  close(): void;
  /** Makes the sidebar load its list again (after an import, a rename, a deletion elsewhere). */
  refreshRecents(): void;
  /** Shows a proactive report's conversation, loaded again even when it is the one on screen. */
  openReport(threadId: string): void;
  ready: boolean;
  auth: AuthSnapshot | null;
  activeThreadId: string | null;
  selection: ConversationSelection;
}

/**
 * Views that arrive with their own screens plug in here: the first-run onboarding (shown in the
 * layout's place while it is due) and the panels, toasts and update dialog, which live as long as the
 * layout and follow `openPanel`.
 */
export interface AppSlots {
  onboarding?: (finish: (reveal: boolean) => void) => ReactNode;
  overlays?: (shell: ShellContext) => ReactNode;
  /**
   * The update banner and dialog, on every screen (sign-in, start-up failure, opening, onboarding
   * and the layout), so an update can reach a build whose sign-in is broken. `floating` when the
   * screen is not the layout, which has a strip of its own for the banner.
   */
  updates?: (floating: boolean) => ReactNode;
  /** The panels the overlays provide; a control that would open a missing panel is not offered. */
  panels?: readonly PanelName[];
}
