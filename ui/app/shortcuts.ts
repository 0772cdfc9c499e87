// The app's keyboard shortcuts, as plain data and pure matching. Cmd takes the place of Ctrl on macOS.
// None of them is one of the keys the app already gives a meaning (Enter and Shift+Enter in the
// composer, Ctrl+F to find in a conversation, Escape to close what is open, the zoom keys) or one a
// browser keeps for itself.

export type ShortcutAction =
  'new-chat' | 'search' | 'focus-composer' | 'stop' | 'toggle-sidebar' | 'open-settings' | 'show-shortcuts';

export interface Shortcut {
  action: ShortcutAction;
  /** What it does, as the sheet lists it. */
  label: string;
  /** The key as `KeyboardEvent.key` names it, lower-cased for letters. */
  key: string;
  /** Ctrl, or Cmd on macOS. */
  mod: boolean;
  shift: boolean;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { action: 'new-chat', label: 'New chat', key: 'o', mod: true, shift: true },
  { action: 'search', label: 'Search conversations', key: 'k', mod: true, shift: false },
  { action: 'focus-composer', label: 'Focus the message box', key: 'Escape', mod: false, shift: true },
  { action: 'stop', label: 'Stop the response', key: 'Escape', mod: false, shift: false },
  { action: 'toggle-sidebar', label: 'Show or hide the sidebar', key: 's', mod: true, shift: true },
  { action: 'open-settings', label: 'Open settings', key: ',', mod: true, shift: false },
  { action: 'show-shortcuts', label: 'Keyboard shortcuts', key: '/', mod: true, shift: false },
];

export function isMacPlatform(platform: string = globalThis.navigator?.platform ?? ''): boolean {
  return /mac|iphone|ipad/i.test(platform);
}

interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/**
 * The global shortcut a key press means, if any. Stop is left to the conversation, which knows
 * whether a reply streams. On macOS only Cmd counts as the modifier, elsewhere only Ctrl.
 */
export function shortcutFor(event: KeyPress, mac: boolean): ShortcutAction | null {
  if (event.altKey) return null;
  const mod = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  if (other) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  for (const shortcut of SHORTCUTS) {
    if (shortcut.action === 'stop') continue;
    if (shortcut.mod !== mod || shortcut.shift !== event.shiftKey) continue;
    // With Shift held, "/" and "," may arrive as other characters; the shortcuts with Shift use letters.
    if (shortcut.key === key) return shortcut.action;
  }
  return null;
}

function shortcutOf(action: ShortcutAction): Shortcut {
  return SHORTCUTS.find((shortcut) => shortcut.action === action)!;
}

const KEY_NAMES: Readonly<Record<string, string>> = { Escape: 'Esc', ',': ',', '/': '/' };

/** The keys as a person reads them: "Ctrl+Shift+O", or "⌘⇧O" on macOS. */
export function keyLabel(action: ShortcutAction, mac: boolean): string {
  const shortcut = shortcutOf(action);
  const key = KEY_NAMES[shortcut.key] ?? shortcut.key.toUpperCase();
  if (mac) return `${shortcut.mod ? '⌘' : ''}${shortcut.shift ? '⇧' : ''}${key}`;
  return [shortcut.mod ? 'Ctrl' : '', shortcut.shift ? 'Shift' : '', key].filter(Boolean).join('+');
}

/** The keys as `aria-keyshortcuts` announces them: "Control+Shift+O", or "Meta+Shift+O" on macOS. */
export function ariaKeys(action: ShortcutAction, mac: boolean): string {
  const shortcut = shortcutOf(action);
  const key = shortcut.key.length === 1 ? shortcut.key.toUpperCase() : shortcut.key;
  return [shortcut.mod ? (mac ? 'Meta' : 'Control') : '', shortcut.shift ? 'Shift' : '', key]
    .filter(Boolean)
    .join('+');
}
