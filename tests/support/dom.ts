// jsdom lacks a few layout APIs that the dialog and menu primitives call.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

const proto = globalThis.Element?.prototype as
  | (Element & {
      hasPointerCapture?: unknown;
      releasePointerCapture?: unknown;
      scrollIntoView?: unknown;
    })
  | undefined;
if (proto) {
  proto.hasPointerCapture ??= () => false;
  proto.releasePointerCapture ??= () => undefined;
  proto.scrollIntoView ??= () => undefined;
}
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

afterEach(() => cleanup());
