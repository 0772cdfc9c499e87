import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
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

/**
 * Shows its label beside one element after the pointer rests on it. Keyboard focus shows nothing:
 * the wrapped controls carry their own accessible labels.
 */
export function Tooltip({ label, children }: TooltipProps) {
  const anchor = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);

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
            <div className="tooltip-position" style={{ top: placement.top, left: placement.left }}>
              <div className="tooltip" role="tooltip">
                {label}
              </div>
            </div>,
            overlayLayer(),
          )
        : null}
    </span>
  );
}
