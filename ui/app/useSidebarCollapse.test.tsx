// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useSidebarCollapse } from './useSidebarCollapse';

function resize(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  fireEvent(window, new Event('resize'));
}

describe('useSidebarCollapse', () => {
  it.each([
    [600, true],
    [601, false],
  ])('starts collapsed in a window %i pixels wide: %s', (width, collapsed) => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
    expect(renderHook(() => useSidebarCollapse()).result.current[0]).toBe(collapsed);
  });

  it('collapses when narrowed, never expands when widened, and flips on the toggle', () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1200 });
    const { result } = renderHook(() => useSidebarCollapse());
    expect(result.current[0]).toBe(false);
    act(() => resize(600));
    expect(result.current[0]).toBe(true);
    act(() => resize(1200));
    expect(result.current[0]).toBe(true);
    act(() => result.current[1]());
    expect(result.current[0]).toBe(false);
  });
});
