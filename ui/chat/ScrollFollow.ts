import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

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
  /** The reader has left the bottom: the view no longer follows until they come back. */
  away: boolean;
  jumpToLatest: () => void;
  /** After the content changed height by itself: back to the end if the area follows it. */
  keepAtEnd: () => void;
  /** The view was moved elsewhere on the reader's behalf (say, to a search match): stop following. */
  release: () => void;
}

// Input by which a reader moves the area; a scroll without any of it was caused by the view itself.
const READER_INPUT = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;

/**
 * Keeps a growing area pinned to its end while the reader is near it, and leaves a reader who
 * scrolled up where they are. While a reply streams the area follows instantly, since an animation
 * falls behind a fast stream; otherwise new rows scroll into view smoothly, and the animation's own
 * scroll events never count as the reader leaving. With openAtLatest the area jumps to its end once,
 * without animation, as soon as its first row (an element marked data-scroll-row) is drawn.
 */
export function useScrollFollow(trigger: unknown, openAtLatest: boolean, streaming = false): ScrollFollow {
  const areaRef = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const autoScrolling = useRef(false);
  const restored = useRef(false);
  const [away, setAway] = useState(false);

  const follow = useCallback((value: boolean) => {
    following.current = value;
    setAway(!value);
  }, []);

  const onScroll = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    const near = isNearBottom(area);
    if (autoScrolling.current) {
      if (near) autoScrolling.current = false;
      return;
    }
    if (near !== following.current) follow(near);
  }, [follow]);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const readerMoves = () => {
      autoScrolling.current = false;
    };
    for (const name of READER_INPUT) area.addEventListener(name, readerMoves, { passive: true });
    return () => {
      for (const name of READER_INPUT) area.removeEventListener(name, readerMoves);
    };
  }, []);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    if (openAtLatest && !restored.current && area.querySelector('[data-scroll-row]')) {
      restored.current = true;
      following.current = true;
      area.scrollTop = area.scrollHeight;
    } else if (following.current) {
      if (streaming) {
        area.scrollTop = area.scrollHeight;
      } else {
        autoScrolling.current = true;
        area.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
      }
    }
  }, [trigger, openAtLatest, streaming]);

  const jumpToLatest = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    follow(true);
    autoScrolling.current = true;
    // From far up, skip most of the way at once: an animation through a long list draws every row on
    // the way for a moment each.
    const farther = area.scrollHeight - 2 * area.clientHeight;
    if (area.clientHeight > 0 && area.scrollTop < farther - area.clientHeight) area.scrollTop = farther;
    area.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
  }, [follow]);

  const keepAtEnd = useCallback(() => {
    const area = areaRef.current;
    if (!area || !following.current) return;
    if (autoScrolling.current) area.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
    else area.scrollTop = area.scrollHeight;
  }, []);

  const release = useCallback(() => {
    autoScrolling.current = false;
    follow(false);
  }, [follow]);

  return { areaRef, onScroll, away, jumpToLatest, keepAtEnd, release };
}
