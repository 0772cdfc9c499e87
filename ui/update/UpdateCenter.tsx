import { useEffect, useSyncExternalStore } from 'react';
import { useMenuEvents } from '../app/useMenuEvents';
import { UpdateBanner, UpdateNotice } from './UpdateBanner';
import { UpdateDialog } from './UpdateDialog';
import {
  checkNow,
  dialogAction,
  dismissNotice,
  installFromBanner,
  laterFromBanner,
  resetUpdateCenterForTests,
  snapshot,
  startOnce,
  subscribe,
} from './updateStore';

/** Test-only: let the next mount run the start-up check again, as a new page would. */
export const resetStartupCheckForTests = resetUpdateCenterForTests;

/**
 * The update banner and dialog on every screen: the menu's check, the dialog's install and retry,
 * the update offered by the start-up check and what the last install came to. Their state lives
 * outside the component, so moving from one screen to another loses nothing.
 */
export function UpdateCenter({ floating = false }: { floating?: boolean }) {
  const { dialog, pendingUpdate, bannerInstalling, notice } = useSyncExternalStore(subscribe, snapshot);
  useMenuEvents({ 'app-menu:check-for-updates': () => void checkNow() });
  useEffect(startOnce, []);

  return (
    <>
      {notice ? <UpdateNotice text={notice} floating={floating} onDismiss={dismissNotice} /> : null}
      {pendingUpdate ? (
        <UpdateBanner
          update={pendingUpdate}
          installing={bannerInstalling}
          floating={floating}
          onInstall={installFromBanner}
          onLater={laterFromBanner}
        />
      ) : null}
      <UpdateDialog state={dialog} onAction={dialogAction} />
    </>
  );
}
