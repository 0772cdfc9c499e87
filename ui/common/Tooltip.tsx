import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { overlayLayer } from './overlayLayer';
import './overlays.css';

export const TOOLTIP_DELAY_MS = 200;

interface TooltipProps {
  label: string;
  children: ReactNode;
}

interface Placement {
  top: number;
  left: number;
}

/** Where the tooltip sits: centred on the wrapped element's first child, 10 px to its right. */
export function tooltipPlacement(wrapped: Element): Placement {
  const target = wrapped.firstElementChild ?? wrapped;
  const rect = target.getBoundingClientRect();
  return { top: rect.top + rect.height / 2, left: rect.right + 10 };
}

export const WINDOW_MARGIN_PX = 8;

interface Box {
  width: number;
  height: number;
}

/**
 * Keeps a tooltip of the given size inside the window. `placement` is where it wants to be (its left
 * edge and vertical centre, to the right of `target`); when it would cross the right edge it moves to
 * the target's left side, and whatever still sticks out is pushed back in.
 */
export function fitTooltip(placement: Placement, tip: Box, target: { left: number }, window: Box): Placement {
  let { left, top } = placement;
  const maxLeft = window.width - WINDOW_MARGIN_PX - tip.width;
  if (left > maxLeft) left = target.left - 10 - tip.width;
  left = Math.max(WINDOW_MARGIN_PX, Math.min(left, maxLeft));
  const half = tip.height / 2;
  top = Math.max(WINDOW_MARGIN_PX + half, Math.min(top, window.height - WINDOW_MARGIN_PX - half));
  return { top, left };
}

/**
 * Shows its label beside one element after the pointer rests on it. Keyboard focus shows nothing:
 * the wrapped controls carry their own accessible labels.
 */
export function Tooltip({ label, children }: TooltipProps) {
  const anchor = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const tip = useRef<HTMLDivElement>(null);
  const [fitted, setFitted] = useState<Placement | null>(null);

  // Measured once drawn, then moved inside the window before the next paint.
  useLayoutEffect(() => {
    const drawn = tip.current;
    const target = anchor.current?.firstElementChild;
    if (!placement || !drawn || !target) {
      setFitted(null);
      return;
    }
    const rect = drawn.getBoundingClientRect();
    const from = (target.firstElementChild ?? target).getBoundingClientRect();
    setFitted(
      fitTooltip(
        placement,
        { width: rect.width, height: rect.height },
        { left: from.left },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [placement]);

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const hide = useCallback(() => {
    cancel();
    setPlacement(null);
  }, [cancel]);

  const show = () => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      const wrapped = anchor.current?.firstElementChild;
      if (wrapped) setPlacement(tooltipPlacement(wrapped));
    }, TOOLTIP_DELAY_MS);
  };

  // A new label hides the old one rather than swapping text under the pointer.
  useEffect(() => hide, [label, hide]);

  return (
    <span ref={anchor} className="tooltip-anchor" onPointerEnter={show} onPointerLeave={hide}>
      {children}
      {placement
        ? createPortal(
            <div
              className="tooltip-position"
              style={{
                top: (fitted ?? placement).top,
                left: (fitted ?? placement).left,
                visibility: fitted ? undefined : 'hidden',
              }}
            >
              <div className="tooltip" role="tooltip" ref={tip}>
                {label}
              </div>
            </div>,
            overlayLayer(),
          )
        : null}
    </span>
  );
}
