import { useCallback, useEffect, useState } from 'react';

export const NARROW_WINDOW_PX = 600;

/**
 * Collapsed at start in a narrow window; narrowing the window collapses it, widening never expands
 * it again (the user's toggle does).
 */
export function useSidebarCollapse(): [boolean, () => void] {
  const [collapsed, setCollapsed] = useState(() => window.innerWidth <= NARROW_WINDOW_PX);
  useEffect(() => {
    const onResize = () => {
      if (window.innerWidth <= NARROW_WINDOW_PX) setCollapsed(true);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const toggle = useCallback(() => setCollapsed((value) => !value), []);
  return [collapsed, toggle];
}
