type Subscribe = (listener: () => void) => () => void;

/**
 * Passes a store's change notices on at most once per animation frame. A fast stream changes the
 * conversation many times between two paints; drawing each change would be work nobody sees. The
 * first change after a quiet frame goes on at once (a sent message shows without waiting); changes
 * that follow within the same frame wait for the next one and go on together. The view reads the
 * newest snapshot when it renders, so nothing is lost by skipping the ones between.
 */
export function coalesceToFrames(
  subscribe: Subscribe,
  schedule: (run: () => void) => number = (run) => requestAnimationFrame(run),
  cancel: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
): Subscribe {
  return (listener) => {
    let frame: number | null = null;
    let waiting = false;
    const nextFrame = () => {
      frame = schedule(() => {
        frame = null;
        if (!waiting) return;
        waiting = false;
        listener();
        nextFrame();
      });
    };
    const unsubscribe = subscribe(() => {
      if (frame !== null) {
        waiting = true;
        return;
      }
      listener();
      nextFrame();
    });
    return () => {
      unsubscribe();
      if (frame !== null) cancel(frame);
    };
  };
}
