import { describe, expect, it } from 'vitest';
import { coalesceToFrames } from './frameCoalesce';

function fakeFrames() {
  const queued = new Map<number, () => void>();
  let next = 1;
  return {
    schedule: (run: () => void) => {
      queued.set(next, run);
      return next++;
    },
    cancel: (handle: number) => void queued.delete(handle),
    paint: () => {
      const runs = [...queued.values()];
      queued.clear();
      for (const run of runs) run();
    },
    queued,
  };
}

function fakeStore() {
  const listeners = new Set<() => void>();
  return {
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    change: () => listeners.forEach((listener) => listener()),
  };
}

describe('coalesceToFrames', () => {
  it('passes the first change at once and the rest of a frame on together at the next', () => {
    const frames = fakeFrames();
    const store = fakeStore();
    let renders = 0;
    const unsubscribe = coalesceToFrames(store.subscribe, frames.schedule, frames.cancel)(() => renders++);

    store.change();
    expect(renders).toBe(1);
    for (let token = 0; token < 50; token += 1) store.change();
    expect(renders).toBe(1);
    frames.paint();
    expect(renders).toBe(2);
    store.change();
    store.change();
    frames.paint();
    expect(renders).toBe(3);
    // Two quiet frames: nothing more to draw, and the next change goes on at once again.
    frames.paint();
    frames.paint();
    expect(renders).toBe(3);
    store.change();
    expect(renders).toBe(4);

    store.change();
    unsubscribe();
    expect(frames.queued.size).toBe(0);
    frames.paint();
    expect(renders).toBe(4);
  });
});
