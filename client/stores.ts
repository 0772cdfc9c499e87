/** The string key-value stores of the interface layer. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** A store whose keys can be listed: lets sign-out find every namespaced record. */
export interface EnumerableStore extends KeyValueStore {
  readonly length: number;
  key(index: number): string | null;
}

type StoreKind = 'local' | 'tab';

const replaced: Record<StoreKind, KeyValueStore | null> = { local: null, tab: null };

function backing(kind: StoreKind): KeyValueStore {
  const store = replaced[kind];
  if (store) return store;
  // Reading the property itself can throw where the page's storage is blocked.
  const page = kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  if (!page) throw new Error(`${kind === 'local' ? 'localStorage' : 'sessionStorage'} is unavailable`);
  return page;
}

function delegate(kind: StoreKind): EnumerableStore {
  return {
    getItem: (key) => backing(kind).getItem(key),
    setItem: (key, value) => backing(kind).setItem(key, value),
    removeItem: (key) => backing(kind).removeItem(key),
    // A replacement store that cannot list its keys simply shows none.
    get length() {
      return (backing(kind) as Partial<EnumerableStore>).length ?? 0;
    },
    key: (index) => (backing(kind) as Partial<EnumerableStore>).key?.(index) ?? null,
  };
}

/** Survives restarts (the web view's localStorage). Operations may throw where storage is blocked. */
export const LocalStore: EnumerableStore = delegate('local');

/** Lasts as long as the window (the web view's sessionStorage). Operations may throw. */
export const TabStore: EnumerableStore = delegate('tab');

/** Replaces the backing of either store, e.g. with a fake in tests; null restores the page's. */
export function replaceStores(stores: { local?: KeyValueStore | null; tab?: KeyValueStore | null }): void {
  if (stores.local !== undefined) replaced.local = stores.local;
  if (stores.tab !== undefined) replaced.tab = stores.tab;
}
