/**
 * The sidebar's list reloads whenever anything that changes it says so: a finished turn, a deleted
 * conversation, an import. Whoever changed it calls `invalidate()`; the sidebar subscribes.
 */
export interface RecentsStore {
  invalidate(): void;
  subscribe(listener: () => void): () => void;
  /** Grows by one on every invalidation; the list reloads when it changes. */
  getVersion(): number;
}

export function createRecentsStore(): RecentsStore {
  let version = 0;
  const listeners = new Set<() => void>();
  return {
    invalidate() {
      version += 1;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getVersion: () => version,
  };
}
