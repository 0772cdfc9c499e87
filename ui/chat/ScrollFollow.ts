import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';

export const FOLLOW_DISTANCE_PX = 100;

export function isNearBottom(area: {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}): boolean {
  return area.scrollHeight - area.scrollTop - area.clientHeight < FOLLOW_DISTANCE_PX;
}

interface ScrollFollow {
  areaRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
}

/**
 * Keeps a growing area pinned to its end while the reader is near it, and leaves a reader who
 * scrolled up where they are. With openAtLatest the area jumps to its end once, without animation,
 * as soon as its first row (an element marked data-scroll-row) is drawn.
 */
export function useScrollFollow(trigger: unknown, openAtLatest: boolean): ScrollFollow {
  const areaRef = useRef<HTMLDivElement | null>(null);
  const nearBottom = useRef(true);
  const restored = useRef(false);

  const onScroll = useCallback(() => {
    const area = areaRef.current;
    if (area) nearBottom.current = isNearBottom(area);
  }, []);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    if (openAtLatest && !restored.current && area.querySelector('[data-scroll-row]')) {
      restored.current = true;
      nearBottom.current = true;
      area.scrollTop = area.scrollHeight;
    } else if (nearBottom.current) {
      area.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
    }
  }, [trigger, openAtLatest]);

  return { areaRef, onScroll };
}
