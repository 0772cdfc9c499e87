import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ariaKeys, isMacPlatform, shortcutFor, type ShortcutAction } from './shortcuts';
import { useMenuEvents } from './useMenuEvents';

/** A modal dialog is open: the keys belong to it. */
const MODAL_OPEN = '[aria-modal="true"], [role="alertdialog"]';

/**
 * Runs the handler of each global shortcut pressed anywhere in the window, for as long as the caller
 * lives. A key a control already handled, or pressed while a modal dialog is open, is left alone.
 */
export function useShortcuts(
  mac: boolean,
  handlers: Readonly<Partial<Record<ShortcutAction, () => void>>>,
): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing || event.repeat) return;
      const action = shortcutFor(event, mac);
      const handler = action ? latest.current[action] : undefined;
      if (!handler || document.querySelector(MODAL_OPEN)) return;
      event.preventDefault();
      handler();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [mac]);
}

interface AppShortcutActions {
  newChat: () => void;
  collapsed: boolean;
  toggleSidebar: () => void;
  openSettings: () => void;
}

/**
 * The layout's shortcuts: what each does, the search box's focus requests (the sidebar opens first
 * when collapsed), the sheet's state and the keys the controls announce.
 */
export function useAppShortcuts({ newChat, collapsed, toggleSidebar, openSettings }: AppShortcutActions) {
  const [mac] = useState(() => isMacPlatform());
  const [searchFocusRequest, setSearchFocusRequest] = useState(0);
  const [sheetOpen, setSheetOpen] = useState(false);
  const requestSearch = useCallback(() => {
    if (collapsed) toggleSidebar();
    setSearchFocusRequest((n) => n + 1);
  }, [collapsed, toggleSidebar]);
  const showSheet = useCallback(() => setSheetOpen(true), []);
  useShortcuts(mac, {
    'new-chat': newChat,
    search: requestSearch,
    'focus-composer': () => document.querySelector<HTMLElement>('[data-focus-home="primary"]')?.focus(),
    'toggle-sidebar': toggleSidebar,
    'open-settings': openSettings,
    'show-shortcuts': showSheet,
  });
  // The window's Chat menu offers the same; its settings item is the menu's existing settings event.
  useMenuEvents({
    'app-menu:new-chat': newChat,
    'app-menu:search': requestSearch,
    'app-menu:toggle-sidebar': toggleSidebar,
    'app-menu:show-shortcuts': showSheet,
  });
  const keys = useMemo(
    () => ({
      newChat: ariaKeys('new-chat', mac),
      search: ariaKeys('search', mac),
      toggle: ariaKeys('toggle-sidebar', mac),
      settings: ariaKeys('open-settings', mac),
    }),
    [mac],
  );
  return { mac, keys, searchFocusRequest, requestSearch, sheetOpen, closeSheet: () => setSheetOpen(false) };
}
