import { describe, expect, it } from 'vitest';
import { isFindShortcut } from '../chat/ConversationFind';
import { zoomForKey } from './interfaceZoom';
import { ariaKeys, isMacPlatform, keyLabel, shortcutFor, SHORTCUTS } from './shortcuts';

const press = (key: string, mods: Partial<Record<'ctrl' | 'meta' | 'shift' | 'alt', boolean>> = {}) => ({
  key,
  ctrlKey: mods.ctrl ?? false,
  metaKey: mods.meta ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
});

describe('the keymap', () => {
  it.each([
    ['Ctrl+Shift+O', press('O', { ctrl: true, shift: true }), false, 'new-chat'],
    ['Cmd+Shift+O on macOS', press('o', { meta: true, shift: true }), true, 'new-chat'],
    ['Ctrl+K', press('k', { ctrl: true }), false, 'search'],
    ['Cmd+K on macOS', press('k', { meta: true }), true, 'search'],
    ['Shift+Esc', press('Escape', { shift: true }), false, 'focus-composer'],
    ['Ctrl+Shift+S', press('S', { ctrl: true, shift: true }), false, 'toggle-sidebar'],
    ['Ctrl+,', press(',', { ctrl: true }), false, 'open-settings'],
    ['Ctrl+/', press('/', { ctrl: true }), false, 'show-shortcuts'],
    ['Ctrl+K on macOS is not Cmd+K', press('k', { ctrl: true }), true, null],
    ['Cmd+K elsewhere is not Ctrl+K', press('k', { meta: true }), false, null],
    ['Ctrl+Alt+K', press('k', { ctrl: true, alt: true }), false, null],
    ['Ctrl+Shift+K', press('K', { ctrl: true, shift: true }), false, null],
    ['Escape alone is left to the conversation', press('Escape'), false, null],
    ['plain typing', press('k'), false, null],
  ])('%s', (_name, event, mac, action) => expect(shortcutFor(event, mac)).toBe(action));

  it('takes none of the keys the app already uses', () => {
    for (const mac of [false, true]) {
      for (const shortcut of SHORTCUTS) {
        const event = press(shortcut.key, {
          ctrl: shortcut.mod && !mac,
          meta: shortcut.mod && mac,
          shift: shortcut.shift,
        });
        expect(isFindShortcut(event), shortcut.action).toBe(false);
        expect(zoomForKey(event, null), shortcut.action).toBeNull();
        expect(shortcut.mod || shortcut.key !== 'Enter', shortcut.action).toBe(true);
      }
    }
    // Everyday editing and browser keys are never taken.
    for (const key of ['c', 'v', 'x', 'z', 'a', 'f', 'r', 't', 'w', 'l', 'n', 'q'])
      expect(shortcutFor(press(key, { ctrl: true }), false), key).toBeNull();
  });

  it('reads and announces the keys for each platform', () => {
    expect(keyLabel('new-chat', false)).toBe('Ctrl+Shift+O');
    expect(keyLabel('new-chat', true)).toBe('⌘⇧O');
    expect(keyLabel('focus-composer', false)).toBe('Shift+Esc');
    expect(ariaKeys('search', false)).toBe('Control+K');
    expect(ariaKeys('search', true)).toBe('Meta+K');
    expect(ariaKeys('stop', true)).toBe('Escape');
    expect([isMacPlatform('MacIntel'), isMacPlatform('Linux x86_64'), isMacPlatform('Win32')]).toEqual([
      true,
      false,
      false,
    ]);
  });
});
