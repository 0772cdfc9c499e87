// A response that can only be read while the session it was fetched for is still the active one:
// every body reader and every chunk of its stream checks the session first and again afterwards.

const bodyReaders = new Set<PropertyKey>(['json', 'text', 'arrayBuffer', 'bytes', 'blob', 'formData']);
const boundChecks = new WeakMap<Response, () => void>();

/** A body stream that re-checks the session before and after every chunk. */
function guardedBody(source: ReadableStream<Uint8Array>, check: () => void): ReadableStream<Uint8Array> {
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        try {
          check();
          reader ??= source.getReader();
          const { done, value } = await reader.read().catch((error: unknown) => {
            check();
            throw error;
          });
          check();
          if (done) controller.close();
          else controller.enqueue(value);
        } catch (error) {
          controller.error(error);
          void reader?.cancel(error).catch(() => undefined);
        }
      },
      cancel(reason) {
        return (reader ?? source).cancel(reason);
      },
    },
    // Pull only on demand, so that merely looking at `body` locks nothing.
    { highWaterMark: 0 },
  );
}

export function bindResponse(response: Response, check: () => void): Response {
  let body: ReadableStream<Uint8Array> | null | undefined;
  const bound: Response = new Proxy(response, {
    get(target, property) {
      if (bodyReaders.has(property)) {
        const reader = Reflect.get(target, property, target) as unknown;
        if (typeof reader !== 'function') return reader;
        return async (...args: unknown[]) => {
          check();
          let value: unknown;
          try {
            value = await (reader as (...a: unknown[]) => Promise<unknown>).apply(target, args);
          } catch (error) {
            // Ending the session cancels the body; report why rather than the cancellation.
            check();
            throw error;
          }
          check();
          return value;
        };
      }
      if (property === 'body') {
        if (body === undefined) body = target.body ? guardedBody(target.body, check) : null;
        return body;
      }
      if (property === 'clone') return () => bindResponse(target.clone(), check);
      const value = Reflect.get(target, property, target) as unknown;
      return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(target) : value;
    },
  });
  boundChecks.set(bound, check);
  return bound;
}

/**
 * For stream readers: fails when the response was bound to a session that is no longer active.
 * Unbound responses pass.
 */
export function assertResponseSession(response: Response): void {
  boundChecks.get(response)?.();
}
