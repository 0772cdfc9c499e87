// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { isNearBottom, useScrollFollow } from './ScrollFollow';

describe('isNearBottom', () => {
  it.each([
    [1000, 700, 300, true],
    [1000, 601, 300, true],
    [1000, 600, 300, false],
    [1000, 400, 300, false],
  ])('height %i offset %i view %i', (scrollHeight, scrollTop, clientHeight, expected) => {
    expect(isNearBottom({ scrollHeight, scrollTop, clientHeight })).toBe(expected);
  });
});

function Area({
  rows,
  openAtLatest,
  streaming,
}: {
  rows: number;
  openAtLatest: boolean;
  streaming?: boolean;
}) {
  const { areaRef, onScroll, away, jumpToLatest } = useScrollFollow(rows, openAtLatest, streaming);
  return (
    <>
      <div data-testid="area" ref={areaRef} onScroll={onScroll}>
        {Array.from({ length: rows }, (_, i) => (
          <div key={i} data-scroll-row="" />
        ))}
      </div>
      {away ? (
        <button type="button" onClick={jumpToLatest}>
          Jump to latest
        </button>
      ) : null}
    </>
  );
}

function fakeLayout(area: HTMLElement, scrollHeight: number) {
  let top = 0;
  const scrollTo = vi.fn((options: ScrollToOptions) => {
    top = options.top ?? top;
  });
  Object.defineProperty(area, 'scrollHeight', { configurable: true, get: () => scrollHeight });
  Object.defineProperty(area, 'clientHeight', { configurable: true, get: () => 300 });
  Object.defineProperty(area, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (v: number) => (top = v),
  });
  area.scrollTo = scrollTo as unknown as typeof area.scrollTo;
  return {
    scrollTo,
    setHeight: (h: number) => (scrollHeight = h),
    /** The reader moves the area (a wheel turn, then the scroll it causes). */
    scrollBy: (offset: number) => {
      fireEvent.wheel(area);
      top = offset;
      fireEvent.scroll(area);
    },
    /** A scroll the view caused itself, such as one frame of its own animation. */
    animateTo: (offset: number) => {
      top = offset;
      fireEvent.scroll(area);
    },
    top: () => top,
  };
}

describe('useScrollFollow', () => {
  it('follows while near the bottom, stays put after the reader scrolls up, and resumes at the bottom', () => {
    const { getByTestId, rerender } = render(<Area rows={1} openAtLatest={false} />);
    const layout = fakeLayout(getByTestId('area'), 1000);
    rerender(<Area rows={2} openAtLatest={false} />);
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 1000, behavior: 'smooth' });

    layout.scrollBy(400); // 300 px above the bottom
    layout.scrollTo.mockClear();
    layout.setHeight(1200);
    rerender(<Area rows={3} openAtLatest={false} />);
    expect(layout.scrollTo).not.toHaveBeenCalled();

    layout.scrollBy(850); // back within 100 px of the bottom
    rerender(<Area rows={4} openAtLatest={false} />);
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 1200, behavior: 'smooth' });
  });

  it('jumps to the end once, without animation, when a saved conversation draws its first row', () => {
    const { getByTestId, rerender } = render(<Area rows={0} openAtLatest />);
    const layout = fakeLayout(getByTestId('area'), 2000);
    rerender(<Area rows={0} openAtLatest />);
    expect(layout.top()).toBe(0);
    act(() => rerender(<Area rows={5} openAtLatest />));
    expect(layout.top()).toBe(2000);
    expect(layout.scrollTo).not.toHaveBeenCalled();
    rerender(<Area rows={6} openAtLatest />);
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 2000, behavior: 'smooth' });
  });

  it('follows a streaming reply instantly, and its own animation never counts as the reader leaving', () => {
    const { getByTestId, rerender, queryByRole } = render(<Area rows={1} openAtLatest={false} />);
    const layout = fakeLayout(getByTestId('area'), 1000);
    rerender(<Area rows={2} openAtLatest={false} />);
    // One frame of the smooth scroll, still far from the end: not the reader's doing.
    layout.animateTo(300);
    expect(queryByRole('button', { name: 'Jump to latest' })).toBeNull();
    layout.setHeight(5000);
    rerender(<Area rows={3} openAtLatest={false} streaming />);
    expect(layout.top()).toBe(5000);
    layout.setHeight(9000);
    rerender(<Area rows={4} openAtLatest={false} streaming />);
    expect(layout.top()).toBe(9000);
  });

  it('offers "Jump to latest" while the reader is away, and follows again from it', () => {
    const { getByTestId, rerender, getByRole, queryByRole } = render(
      <Area rows={1} openAtLatest={false} streaming />,
    );
    const layout = fakeLayout(getByTestId('area'), 3000);
    rerender(<Area rows={2} openAtLatest={false} streaming />);
    expect(layout.top()).toBe(3000);
    layout.scrollBy(1000);
    layout.setHeight(4000);
    rerender(<Area rows={3} openAtLatest={false} streaming />);
    expect(layout.top()).toBe(1000);
    fireEvent.click(getByRole('button', { name: 'Jump to latest' }));
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 4000, behavior: 'smooth' });
    expect(queryByRole('button', { name: 'Jump to latest' })).toBeNull();
    layout.setHeight(4500);
    rerender(<Area rows={4} openAtLatest={false} streaming />);
    expect(layout.top()).toBe(4500);
  });
});
