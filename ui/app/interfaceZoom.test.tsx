// @vitest-environment jsdom
import '../../tests/support/dom';
import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createMemoryStore, type FakeStorage } from '../../tests/support/storage';
import { parseZoom, useInterfaceZoom, zoomForKey } from './interfaceZoom';

describe('parseZoom', () => {
  it.each([
    [null, 1],
    ['1.2', 1.2],
    ['0.6', 0.6],
    ['1.6', 1.6],
    ['2', 1],
    ['0.5', 1],
    ['big', 1],
    ['', 1],
  ])('%s gives %s', (stored, factor) => expect(parseZoom(stored)).toBe(factor));
});

describe('zoomForKey', () => {
  const meta = (
    key: string,
    extra: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {},
  ) => ({
    key,
    metaKey: true,
    ctrlKey: false,
    altKey: false,
    ...extra,
  });
  it.each([
    ['= from nothing', meta('='), null, 1.1],
    ['+ from 1.2', meta('+'), '1.2', 1.3],
    ['- from 1.1', meta('-'), '1.1', 1],
    ['_ from 0.7', meta('_'), '0.7', 0.6],
    ['- at the floor', meta('-'), '0.6', 0.6],
    ['= at the ceiling', meta('='), '1.6', 1.6],
    ['= from an out-of-range value', meta('='), '5', 1.1],
    ['0 resets', meta('0'), '1.4', 1],
    ['other keys pass', meta('a'), '1.2', null],
    ['without a modifier', meta('=', { metaKey: false }), null, null],
    ['with Meta and Control', meta('=', { ctrlKey: true }), null, null],
    ['Control = (Linux, Windows)', meta('=', { metaKey: false, ctrlKey: true }), '1.2', 1.3],
    ['Control - (Linux, Windows)', meta('-', { metaKey: false, ctrlKey: true }), '1.2', 1.1],
    ['Control 0 (Linux, Windows)', meta('0', { metaKey: false, ctrlKey: true }), '1.2', 1],
    ['Control + (shifted =)', meta('+', { metaKey: false, ctrlKey: true }), null, 1.1],
    ['with Alt', meta('=', { altKey: true }), null, null],
  ])('%s', (_name, key, stored, expected) => expect(zoomForKey(key, stored)).toBe(expected));
});

describe('useInterfaceZoom', () => {
  function Zoomed({ store }: { store: FakeStorage }) {
    useInterfaceZoom(store);
    return null;
  }

  it('applies the stored factor, stores changes, removes the key at 1 and suppresses the key default', () => {
    const store = createMemoryStore({ 'app-zoom': '1.1' });
    render(<Zoomed store={store} />);
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.1');
    const prevented = !fireEvent.keyDown(window, { key: '=', metaKey: true });
    expect(prevented).toBe(true);
    expect(store.getItem('app-zoom')).toBe('1.2');
    // Each press starts from the stored value, even if something else changed it meanwhile.
    store.setItem('app-zoom', '1.1');
    fireEvent.keyDown(window, { key: '-', metaKey: true });
    expect(store.getItem('app-zoom')).toBeNull();
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('');
    expect(fireEvent.keyDown(window, { key: 'x', metaKey: true })).toBe(true);
  });
});
