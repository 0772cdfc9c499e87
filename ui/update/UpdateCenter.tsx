import { useCallback, useEffect, useRef, useState } from 'react';
import {
  checkForUpdate,
  readAppVersion,
  startupUpdateCheck,
  type AvailableUpdate,
} from '../../client/host/update';
import { useMenuEvents } from '../app/useMenuEvents';
import { UpdateBanner } from './UpdateBanner';
import { UpdateDialog } from './UpdateDialog';
import type { UpdateDialogAction, UpdateDialogState } from './updateDialogContent';

const INSTALL_FAILED = 'The update could not be installed.';

// The start-up check runs once per page, however often the layout comes and goes.
let startupCheckStarted = false;

/** Test-only: let the next mount run the start-up check again, as a new page would. */
export function resetStartupCheckForTests(): void {
  startupCheckStarted = false;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

/**
 * The update banner and dialog with their state: the menu's check, the dialog's install and retry,
 * and the update offered by the start-up check.
 */
export function UpdateCenter() {
  const [dialog, setDialog] = useState<UpdateDialogState | null>(null);
  const [pendingUpdate, setPendingUpdate] = useState<AvailableUpdate | null>(null);
  const [bannerInstalling, setBannerInstalling] = useState(false);
  // Each check or close starts a new round; answers from an older round are dropped.
  const round = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The state as last set, for handlers that must act on it exactly once.
  const shown = useRef<UpdateDialogState | null>(null);
  const show = useCallback((state: UpdateDialogState | null) => {
    shown.current = state;
    setDialog(state);
  }, []);

  const check = useCallback(async () => {
    // A running install keeps its dialog: it cannot be dismissed, nor replaced by a check.
    if (shown.current?.status === 'installing') return;
    const mine = ++round.current;
    const current = () => mounted.current && round.current === mine;
    show({ status: 'checking', currentVersion: '\u2026' });
    const version = await readAppVersion();
    if (!current()) return;
    show({ status: 'checking', currentVersion: version });
    const result = await checkForUpdate(version);
    if (!current()) return;
    show(result);
  }, [show]);

  const install = useCallback(() => {
    const state = shown.current;
    if (state?.status !== 'available') return;
    const mine = ++round.current;
    const { currentVersion, update } = state;
    const stillShown = () => mounted.current && round.current === mine;
    show({ status: 'installing', currentVersion, version: update.version, progress: null });
    update
      .downloadAndInstall((progress) => {
        if (stillShown()) show({ status: 'installing', currentVersion, version: update.version, progress });
      })
      .catch((error: unknown) => {
        if (stillShown())
          show({ status: 'error', currentVersion, message: messageOf(error) || INSTALL_FAILED });
      });
  }, [show]);

  const onAction = useCallback(
    (action: UpdateDialogAction) => {
      if (action === 'install') return install();
      if (action === 'retry') return void check();
      if (shown.current?.status === 'installing') return;
      round.current += 1;
      show(null);
    },
    [check, install, show],
  );

  useMenuEvents({ 'app-menu:check-for-updates': () => void check() });

  useEffect(() => {
    if (startupCheckStarted) return;
    startupCheckStarted = true;
    void startupUpdateCheck((update) => {
      if (mounted.current) setPendingUpdate(update);
    }).catch(() => undefined);
  }, []);

  const installFromBanner = useCallback(() => {
    if (!pendingUpdate) return;
    setBannerInstalling(true);
    pendingUpdate.downloadAndInstall().catch(() => {
      if (mounted.current) setBannerInstalling(false);
    });
  }, [pendingUpdate]);

  return (
    <>
      {pendingUpdate ? (
        <UpdateBanner
          update={pendingUpdate}
          installing={bannerInstalling}
          onInstall={installFromBanner}
          onLater={() => setPendingUpdate(null)}
        />
      ) : null}
      <UpdateDialog state={dialog} onAction={onAction} />
    </>
  );
}
