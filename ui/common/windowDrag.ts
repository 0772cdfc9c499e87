import { useEffect } from 'react';
import { invoke, isHosted } from '../../client/host/index';

// In the desktop window, pressing on a drag strip or a header marked data-window-drag moves the
// window. Controls inside such a region keep their own presses. In a browser the strips stay plain.
const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [role="menuitem"], [tabindex]';

export function isDragPress(event: Pick<MouseEvent, 'button' | 'target'>): boolean {
  if (event.button !== 0 || !(event.target instanceof Element)) return false;
  const region = event.target.closest('[data-window-drag]');
  if (!region) return false;
  const control = event.target.closest(INTERACTIVE);
  return control === null || !region.contains(control);
}

export function useWindowDrag(): void {
  useEffect(() => {
    if (!isHosted()) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!isDragPress(event)) return;
      invoke('window:start-drag', { x: event.screenX, y: event.screenY }).catch(() => undefined);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);
}
