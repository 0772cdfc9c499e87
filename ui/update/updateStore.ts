import {
  checkForUpdate,
  isUnreachable,
  readAppVersion,
  startupUpdateCheck,
  type AttemptOutcome,
  type AvailableUpdate,
} from '../../client/host/update';
import type { UpdateDialogAction, UpdateDialogState } from './updateDialogContent';

const INSTALL_FAILED = 'The update could not be installed.';

/** Everything the update banner and dialog show; it outlives any one screen. */
export interface UpdateCenterState {
  dialog: UpdateDialogState | null;
  /** The update offered by the start-up check. */
  pendingUpdate: AvailableUpdate | null;
  bannerInstalling: boolean;
  /** What the quiet banner says after an install and relaunch. */
  notice: string | null;
}

const initial: UpdateCenterState = {
  dialog: null,
  pendingUpdate: null,
  bannerInstalling: false,
  notice: null,
};
let state = initial;
const listeners = new Set<() => void>();
// Each check or close starts a new round; answers from an older round are dropped.
let round = 0;
let startupCheckStarted = false;

function set(patch: Partial<UpdateCenterState>): void {
  state = { ...state, ...patch };
  for (const listener of listeners) listener();
}

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function snapshot(): UpdateCenterState {
  return state;
}

/** Test-only: a fresh page. */
export function resetUpdateCenterForTests(): void {
  state = initial;
  round = 0;
  startupCheckStarted = false;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

export function noticeFor(outcome: AttemptOutcome): string {
  return outcome.outcome === 'installed'
    ? `Tavrin ${outcome.version} is now running.`
    : `The update to Tavrin ${outcome.version} didn\u2019t take effect: this is still version ${outcome.running}. ` +
        'It won\u2019t be installed again on its own.';
}

/** The menu's check and the dialog's retry. */
export async function checkNow(): Promise<void> {
  // A running install keeps its dialog: it cannot be dismissed, nor replaced by a check.
  if (state.dialog?.status === 'installing') return;
  const mine = ++round;
  set({ dialog: { status: 'checking', currentVersion: '\u2026' } });
  const version = await readAppVersion();
  if (round !== mine) return;
  set({ dialog: { status: 'checking', currentVersion: version } });
  const result = await checkForUpdate(version);
  if (round !== mine) return;
  set({ dialog: result });
}

function installFromDialog(): void {
  const shown = state.dialog;
  if (shown?.status !== 'available') return;
  const mine = ++round;
  const { currentVersion, update } = shown;
  const installing = (progress: number | null): UpdateDialogState => ({
    status: 'installing',
    currentVersion,
    version: update.version,
    progress,
  });
  set({ dialog: installing(null) });
  update
    .downloadAndInstall((progress) => {
      if (round === mine) set({ dialog: installing(progress) });
    })
    .catch((error: unknown) => {
      if (round !== mine) return;
      const message = messageOf(error) || INSTALL_FAILED;
      set({
        dialog: {
          status: 'error',
          currentVersion,
          message,
          unreachable: isUnreachable(message),
          install: true,
        },
      });
    });
}

export function dialogAction(action: UpdateDialogAction): void {
  if (action === 'install') return installFromDialog();
  if (action === 'retry') return void checkNow();
  if (state.dialog?.status === 'installing') return;
  round += 1;
  set({ dialog: null });
}

/** Once per page, whichever screen shows first. */
export function startOnce(): void {
  if (startupCheckStarted) return;
  startupCheckStarted = true;
  void startupUpdateCheck(
    (update) => set({ pendingUpdate: update }),
    (outcome) => set({ notice: noticeFor(outcome) }),
  ).catch(() => undefined);
}

export function installFromBanner(): void {
  const update = state.pendingUpdate;
  if (!update || state.bannerInstalling) return;
  set({ bannerInstalling: true });
  update.downloadAndInstall().catch(() => set({ bannerInstalling: false }));
}

export function laterFromBanner(): void {
  set({ pendingUpdate: null });
}

export function dismissNotice(): void {
  set({ notice: null });
}
