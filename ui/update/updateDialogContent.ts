import type { AvailableUpdate } from '../../client/host/update';

/** What the update dialog shows; null is closed. */
export type UpdateDialogState =
  | { status: 'checking'; currentVersion: string }
  | { status: 'current'; currentVersion: string }
  | { status: 'available'; currentVersion: string; update: AvailableUpdate }
  | { status: 'installing'; currentVersion: string; version: string; progress: number | null }
  | {
      status: 'error';
      currentVersion: string;
      message: string;
      /** The service was not reached; otherwise the message alone says what happened. */
      unreachable: boolean;
      /** The failure came from installing, not from checking. */
      install?: boolean;
    };

export type UpdateDialogAction = 'close' | 'install' | 'retry';

export interface UpdateDialogButton {
  label: string;
  primary: boolean;
  action: UpdateDialogAction;
}

export interface UpdateDialogContent {
  title: string;
  body: string;
  buttons: UpdateDialogButton[];
  /** Escape and a click outside close it, except while installing. */
  dismissable: boolean;
}

const onVersion = (version: string) => `You\u2019re currently on Tavrin version ${version}.`;

/** The dialog's texts and buttons for each state. */
export function updateDialogContent(state: UpdateDialogState): UpdateDialogContent {
  switch (state.status) {
    case 'checking':
      return {
        title: 'Checking for updates\u2026',
        body: `${onVersion(state.currentVersion)} One moment while we check.`,
        buttons: [],
        dismissable: true,
      };
    case 'current':
      return {
        title: 'You\u2019re all good',
        body: `You\u2019re currently on Tavrin version ${state.currentVersion}, the latest available version.`,
        buttons: [{ label: 'OK', primary: true, action: 'close' }],
        dismissable: true,
      };
    case 'available':
      return {
        title: 'A new version of Tavrin is ready',
        body: `${onVersion(state.currentVersion)} Version ${state.update.version} is available.`,
        buttons: [
          { label: 'Later', primary: false, action: 'close' },
          { label: 'Install and Relaunch', primary: true, action: 'install' },
        ],
        dismissable: true,
      };
    case 'installing':
      return {
        title: 'Installing Tavrin update\u2026',
        body:
          state.progress === null
            ? `${onVersion(state.currentVersion)} Downloading version ${state.version}\u2026.`
            : `${onVersion(state.currentVersion)} Downloading version ${state.version} \u2014 ${state.progress}%.`,
        buttons: [],
        dismissable: false,
      };
    case 'error':
      return {
        title: state.install ? 'Couldn\u2019t install the update' : 'Couldn\u2019t check for updates',
        body: state.unreachable
          ? `${onVersion(state.currentVersion)} We couldn\u2019t reach the update service. ${state.message}`
          : `${onVersion(state.currentVersion)} ${state.message}`,
        buttons: [
          { label: 'Cancel', primary: false, action: 'close' },
          { label: 'Try Again', primary: true, action: 'retry' },
        ],
        dismissable: true,
      };
  }
}
