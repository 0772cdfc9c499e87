import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Height assumed for a row that has never been drawn, until some row has been measured. */
export const DEFAULT_ROW_ESTIMATE_PX = 120;
/**
 * A conversation up to this many rows is drawn whole: it costs little, and the browser's own find,
 * select-all and screen readers then see all of it. Longer ones draw only the rows near the view.
 */
export const DRAW_WHOLE_UP_TO_ROWS = 60;
/** Rows are kept drawn this far beyond each edge of the visible part; at least this many pixels. */
export const MIN_MARGIN_PX = 600;
/**
 * Where the list is drawn afresh (a long conversation opened, a jump far away), the first frame
 * draws only the visible rows; the margin then grows by this much per task, so no single task draws
 * much more than a screenful.
 */
export const MARGIN_STEP_PX = 300;

export interface RowRange {
  start: number;
  end: number;
}

/** One piece of the list as drawn: a run of rows left out (as empty space) or one drawn row. */
export type ListItem = { kind: 'space'; key: string; height: number } | { kind: 'row'; index: number };

/**
 * Top of every row within the list, plus the list's end: offsets[i] for row i, offsets[n] after the
 * last. Rows are separated by `gap`; a row never drawn counts as `estimate` high.
 */
export function rowOffsets(
  heights: readonly (number | undefined)[],
  estimate: number,
  gap: number,
): number[] {
  const offsets = new Array<number>(heights.length + 1);
  let top = 0;
  for (let i = 0; i < heights.length; i += 1) {
    offsets[i] = top;
    top += (heights[i] ?? estimate) + gap;
  }
  offsets[heights.length] = heights.length === 0 ? 0 : top - gap;
  return offsets;
}

/** The first row whose bottom lies below `y` (n when y lies past the end). */
export function rowAt(offsets: readonly number[], y: number): number {
  const n = offsets.length - 1;
  let low = 0;
  let high = n;
  while (low < high) {
    const mid = (low + high) >> 1;
    if ((offsets[mid + 1] ?? 0) > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The rows that touch [top − margin, top + viewport + margin], as a half-open range. */
export function rangeAround(
  offsets: readonly number[],
  top: number,
  viewport: number,
  margin: number,
): RowRange {
  const n = offsets.length - 1;
  if (n === 0) return { start: 0, end: 0 };
  const start = Math.min(rowAt(offsets, top - margin), n - 1);
  const end = Math.max(start + 1, Math.min(n, rowAt(offsets, top + viewport + margin) + 1));
  return { start, end };
}

/** The range a reader at the very end of the list needs. */
export function rangeAtEnd(offsets: readonly number[], viewport: number, margin: number): RowRange {
  const total = offsets[offsets.length - 1] ?? 0;
  return rangeAround(offsets, Math.max(0, total - viewport), viewport, margin);
}

/** Whether a drawn range still holds everything within `margin` of the visible part. */
export function covers(
  range: RowRange,
  offsets: readonly number[],
  top: number,
  viewport: number,
  margin: number,
): boolean {
  const n = offsets.length - 1;
  if (n === 0) return true;
  const wanted = rangeAround(offsets, top, viewport, margin);
  return range.start <= wanted.start && range.end >= wanted.end;
}

/**
 * The list as drawn: the rows of `range` plus the `kept` rows (say, the one holding the focus), in
 * their order, with the rows between them replaced by one space each so the list keeps its height.
 */
export function listItems(
  range: RowRange,
  kept: readonly number[],
  offsets: readonly number[],
  gap: number,
): ListItem[] {
  const n = offsets.length - 1;
  const drawn = new Set<number>();
  for (let i = Math.max(0, range.start); i < Math.min(n, range.end); i += 1) drawn.add(i);
  for (const i of kept) if (i >= 0 && i < n) drawn.add(i);
  const order = [...drawn].sort((a, b) => a - b);
  const items: ListItem[] = [];
  let next = 0;
  const space = (from: number, to: number) => {
    // A space stands for rows and the gaps between them; the gap after it comes from the list itself.
    if (to > from)
      items.push({
        kind: 'space',
        key: `space-${from}`,
        height: (offsets[to] ?? 0) - (offsets[from] ?? 0) - gap,
      });
  };
  for (const index of order) {
    space(next, index);
    items.push({ kind: 'row', index });
    next = index + 1;
  }
  space(next, n);
  return items;
}

export function marginFor(viewport: number): number {
  return Math.max(MIN_MARGIN_PX, viewport);
}

/** The id of the drawn row that holds the focus, so it stays drawn while the reader scrolls away. */
function focusedRowId(column: HTMLElement | null): string | null {
  const active = typeof document === 'undefined' ? null : document.activeElement;
  if (!column || !active || !column.contains(active)) return null;
  return active.closest<HTMLElement>('[data-message-id]')?.dataset.messageId ?? null;
}

function gapOf(column: HTMLElement | null): number {
  if (!column) return 0;
  const value = Number.parseFloat(getComputedStyle(column).rowGap);
  return Number.isFinite(value) ? value : 0;
}

function sameRange(a: RowRange, b: RowRange): boolean {
  return a.start === b.start && a.end === b.end;
}

interface Options {
  areaRef: RefObject<HTMLDivElement | null>;
  ids: readonly string[];
  /** Whether the area follows its end; the drawn rows are then the last ones. */
  following: boolean;
  /** Called after drawn rows changed height while the area follows its end. */
  keepAtEnd: () => void;
  /** A row to keep drawn wherever the reader is (the current match of a search). */
  pinnedId?: string | null;
  /** Called once a revealed row was scrolled to, with the area's scroll handler to run at once. */
  afterReveal?: () => void;
}

export interface WindowedRows {
  items: ListItem[];
  columnRef: RefObject<HTMLDivElement | null>;
  /** A stable ref callback for the element of the row with this id. */
  refFor: (id: string) => (element: HTMLElement | null) => void;
  /** To call from the area's scroll handler. */
  onScroll: () => void;
  /** Draws row `index` and scrolls it to the middle of the area. */
  reveal: (index: number) => void;
  /** Whether a row has stayed drawn since it first appeared: only such a row may play an entry animation. */
  isFresh: (id: string) => boolean;
}

/**
 * Draws only the rows of a long list near the visible part of its scrolling area. Drawn rows are
 * measured and their heights remembered; rows never drawn count with the average measured height.
 * When rows above the reader change height, the area moves by the same amount so that what the reader
 * looks at stays put (the list turns the browser's own anchoring off, since not every engine has it).
 */
export function useWindowedRows({
  areaRef,
  ids,
  following,
  keepAtEnd,
  pinnedId,
  afterReveal,
}: Options): WindowedRows {
  const columnRef = useRef<HTMLDivElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const elements = useRef(new Map<string, HTMLElement>());
  const refs = useRef(new Map<string, (element: HTMLElement | null) => void>());
  const observer = useRef<ResizeObserver | null>(null);
  const viewport = useRef(0);
  const gap = useRef(0);
  const anchor = useRef<{ id: string; top: number } | null>(null);
  const target = useRef<string | null>(null);
  const lastHeight = useRef(0);
  const known = useRef({ ids: [] as readonly string[], seen: new Set<string>(), fresh: new Set<string>() });
  // How far beyond the view rows may be drawn by now; it starts at nothing where the list is drawn afresh.
  const reach = useRef(0);
  const growing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [range, setRange] = useState<RowRange>({ start: 0, end: 0 });
  const [, setVersion] = useState(0);

  const offsetsNow = () => {
    let sum = 0;
    for (const h of heights.current.values()) sum += h;
    const estimate = heights.current.size > 0 ? sum / heights.current.size : DEFAULT_ROW_ESTIMATE_PX;
    return rowOffsets(
      ids.map((id) => heights.current.get(id)),
      estimate,
      gap.current,
    );
  };
  const view = () => viewport.current || MIN_MARGIN_PX;

  const whole = ids.length <= DRAW_WHOLE_UP_TO_ROWS;
  // A list drawn whole that turns long (a conversation's history arriving) is drawn afresh.
  if (whole) reach.current = 0;
  const offsets = offsetsNow();
  const margin = Math.min(marginFor(view()), reach.current);
  const chosen = whole
    ? { start: 0, end: ids.length }
    : following
      ? rangeAtEnd(offsets, view(), margin)
      : range;
  const drawn = { start: Math.min(chosen.start, ids.length), end: Math.min(chosen.end, ids.length) };
  const kept: number[] = [];
  for (const id of [focusedRowId(columnRef.current), pinnedId, target.current]) {
    const index = id ? ids.indexOf(id) : -1;
    if (index >= 0) kept.push(index);
  }
  const items = listItems(drawn, kept, offsets, gap.current);
  // A row is fresh while it has stayed drawn since it first appeared; only such a row may play an
  // entry animation. The whole list is looked through only when it changed, not on every scroll.
  const drawnNow = new Set<string>();
  for (const item of items) if (item.kind === 'row') drawnNow.add(ids[item.index] ?? '');
  const book = known.current;
  if (book.ids !== ids) {
    for (const id of ids) {
      if (book.seen.has(id)) continue;
      book.seen.add(id);
      if (drawnNow.has(id)) book.fresh.add(id);
    }
    book.ids = ids;
  }
  for (const id of book.fresh) if (!drawnNow.has(id)) book.fresh.delete(id);
  const drawnRef = useRef(drawn);
  drawnRef.current = drawn;
  const latest = useRef({ ids, following, keepAtEnd, afterReveal, offsetsNow });
  latest.current = { ids, following, keepAtEnd, afterReveal, offsetsNow };

  /** Where the list starts within the area's scrolled content. */
  const listTop = useCallback(() => {
    const area = areaRef.current;
    const first = columnRef.current?.querySelector<HTMLElement>('[data-list-item]');
    if (!area || !first) return 0;
    return first.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
  }, [areaRef]);

  const recordAnchor = useCallback(() => {
    const area = areaRef.current;
    const column = columnRef.current;
    anchor.current = null;
    if (!area || !column) return;
    const areaTop = area.getBoundingClientRect().top;
    for (const element of column.querySelectorAll<HTMLElement>(':scope > [data-message-id]')) {
      const rect = element.getBoundingClientRect();
      if (rect.bottom > areaTop) {
        anchor.current = { id: element.dataset.messageId ?? '', top: rect.top - areaTop };
        return;
      }
    }
  }, [areaRef]);

  /** Moves the area so the anchor row is where the reader last saw it. */
  const restoreAnchor = useCallback(() => {
    const area = areaRef.current;
    const kept = anchor.current;
    const element = kept ? elements.current.get(kept.id) : undefined;
    if (!area || !kept || !element) return;
    const shift = element.getBoundingClientRect().top - area.getBoundingClientRect().top - kept.top;
    if (Math.abs(shift) >= 1) area.scrollTop += shift;
  }, [areaRef]);

  const onScroll = useCallback(() => {
    const area = areaRef.current;
    if (!area) return;
    viewport.current = area.clientHeight;
    // Also while following: the reader may be leaving the end with this very scroll.
    const offsetsHere = latest.current.offsetsNow();
    const top = area.scrollTop - listTop();
    const drawnBefore = drawnRef.current;
    const visible = rangeAround(offsetsHere, top, view(), 0);
    // A jump past everything drawn (the scroll bar dragged far) draws the new place afresh.
    if (visible.end <= drawnBefore.start || visible.start >= drawnBefore.end) reach.current = 0;
    const wanted = rangeAround(offsetsHere, top, view(), Math.min(marginFor(view()), reach.current));
    const next = covers(drawnBefore, offsetsHere, top, view(), Math.min(marginFor(view()), reach.current) / 2)
      ? drawnBefore
      : wanted;
    setRange((current) => (sameRange(current, next) ? current : next));
    recordAnchor();
  }, [areaRef, listTop, recordAnchor]);

  const onResize = useCallback(
    (entries: ResizeObserverEntry[]) => {
      let changed = false;
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        if (element === areaRef.current) {
          changed ||= viewport.current !== element.clientHeight;
          viewport.current = element.clientHeight;
          continue;
        }
        const id = element.dataset.messageId;
        if (!id || !element.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height;
        if (heights.current.get(id) !== height) {
          heights.current.set(id, height);
          changed = true;
        }
      }
      if (!changed) return;
      if (latest.current.following) latest.current.keepAtEnd();
      else {
        restoreAnchor();
        recordAnchor();
      }
      setVersion((v) => v + 1);
    },
    [areaRef, recordAnchor, restoreAnchor],
  );

  const observe = useCallback(
    (element: Element) => {
      observer.current ??= typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onResize);
      observer.current?.observe(element);
    },
    [onResize],
  );

  const refFor = useCallback(
    (id: string) => {
      let ref = refs.current.get(id);
      if (!ref) {
        ref = (element: HTMLElement | null) => {
          const previous = elements.current.get(id);
          if (previous && previous !== element) observer.current?.unobserve(previous);
          if (element) {
            elements.current.set(id, element);
            observe(element);
          } else {
            elements.current.delete(id);
          }
        };
        refs.current.set(id, ref);
      }
      return ref;
    },
    [observe],
  );

  useEffect(() => {
    const area = areaRef.current;
    if (area) observe(area);
    for (const element of elements.current.values()) observe(element);
    return () => {
      observer.current?.disconnect();
      observer.current = null;
    };
  }, [areaRef, observe]);

  // After every commit, before paint: measure rows drawn for the first time, keep the reader's place,
  // scroll to a revealed row, and draw more rows when the measured ones leave part of the view empty.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    viewport.current = area.clientHeight;
    gap.current = gapOf(columnRef.current);
    let measured = false;
    for (const [id, element] of elements.current) {
      if (heights.current.has(id)) continue;
      heights.current.set(id, element.getBoundingClientRect().height);
      measured = true;
    }
    const revealed = target.current ? elements.current.get(target.current) : undefined;
    if (revealed) {
      target.current = null;
      revealed.scrollIntoView({ block: 'center' });
      latest.current.afterReveal?.();
      recordAnchor();
      return;
    }
    if (latest.current.following) {
      // Rows measured or spaces re-estimated change the height under a reader who follows the end.
      if (area.scrollHeight !== lastHeight.current) latest.current.keepAtEnd();
      lastHeight.current = area.scrollHeight;
      if (measured) setVersion((v) => v + 1);
      return;
    }
    lastHeight.current = area.scrollHeight;
    restoreAnchor();
    if (measured) {
      // New heights change the estimate for every row never drawn, so the spaces drawn a moment ago
      // no longer match the offsets: draw them again first, and judge what the view needs after that.
      setVersion((v) => v + 1);
    } else {
      const offsetsHere = latest.current.offsetsNow();
      const top = area.scrollTop - listTop();
      if (!covers(drawnRef.current, offsetsHere, top, view(), 0)) {
        const wanted = rangeAround(offsetsHere, top, view(), Math.min(marginFor(view()), reach.current));
        setRange((current) => (sameRange(current, wanted) ? current : wanted));
      }
    }
    recordAnchor();
  }, [items, areaRef, listTop, recordAnchor, restoreAnchor]);

  const reveal = useCallback((index: number) => {
    const id = latest.current.ids[index];
    if (id === undefined) return;
    const offsetsHere = latest.current.offsetsNow();
    target.current = id;
    reach.current = 0;
    const wanted = rangeAround(offsetsHere, offsetsHere[index] ?? 0, 0, 0);
    setRange((current) => (sameRange(current, wanted) ? current : wanted));
    setVersion((v) => v + 1);
  }, []);

  // After a frame drawn with less than the full margin, the margin grows in a later task, a step at a
  // time, until the rows the reader may scroll to next are drawn.
  useEffect(() => {
    if (whole || growing.current !== null || reach.current >= marginFor(view())) return;
    growing.current = setTimeout(() => {
      growing.current = null;
      reach.current += MARGIN_STEP_PX;
      const area = areaRef.current;
      if (area && !latest.current.following) {
        const offsetsHere = latest.current.offsetsNow();
        const wanted = rangeAround(
          offsetsHere,
          area.scrollTop - listTop(),
          view(),
          Math.min(marginFor(view()), reach.current),
        );
        setRange((current) => (sameRange(current, wanted) ? current : wanted));
      }
      setVersion((v) => v + 1);
    }, 0);
  });
  useEffect(
    () => () => {
      if (growing.current !== null) clearTimeout(growing.current);
      growing.current = null;
    },
    [],
  );

  const isFresh = useCallback((id: string) => known.current.fresh.has(id), []);

  return { items, columnRef, refFor, onScroll, reveal, isFresh };
}
