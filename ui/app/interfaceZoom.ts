import { useEffect } from 'react';
import { LocalStore, type KeyValueStore } from '../../client/stores';

export const ZOOM_KEY = 'app-zoom';
export const ZOOM_MIN = 0.6;
export const ZOOM_MAX = 1.6;
const STEP = 0.1;

/** A stored factor within the range, else 1. */
export function parseZoom(stored: string | null): number {
  if (stored === null || stored.trim() === '') return 1;
  const value = Number(stored);
  return Number.isFinite(value) && value >= ZOOM_MIN && value <= ZOOM_MAX ? value : 1;
}

/**
 * The factor a key press asks for, or null when the key is not a zoom key. Zoom takes Command on a
 * Mac keyboard and Control elsewhere; either one alone is taken everywhere, both together neither.
 */
export function zoomForKey(
  key: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean },
  stored: string | null,
): number | null {
  if (key.altKey || key.metaKey === key.ctrlKey) return null;
  const current = parseZoom(stored);
  let next: number;
  if (key.key === '=' || key.key === '+') next = current + STEP;
  else if (key.key === '-' || key.key === '_') next = current - STEP;
  else if (key.key === '0') return 1;
  else return null;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(next * 10) / 10));
}

function readStored(store: KeyValueStore): string | null {
  try {
    return store.getItem(ZOOM_KEY);
  } catch {
    return null;
  }
}

/** Scales the whole page, layout included. */
export function applyZoom(factor: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty('zoom', factor === 1 ? '' : String(factor));
  // The pop-up layer reads the factor to cancel it for placement (see overlayLayer).
  root.style.setProperty('--app-zoom', factor === 1 ? '' : String(factor));
}

export function storeZoom(factor: number, store: KeyValueStore = LocalStore): void {
  try {
    if (factor === 1) store.removeItem(ZOOM_KEY);
    else store.setItem(ZOOM_KEY, String(factor));
  } catch {
    // The factor still applies for this page.
  }
}

/** Applies the stored factor and handles the zoom keys for the whole window while mounted. */
export function useInterfaceZoom(store: KeyValueStore = LocalStore): void {
  useEffect(() => {
    applyZoom(parseZoom(readStored(store)));
    const onKeyDown = (event: KeyboardEvent) => {
      const next = zoomForKey(event, readStored(store));
      if (next === null) return;
      event.preventDefault();
      applyZoom(next);
      storeZoom(next, store);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [store]);
}
