// The one stand-in for the page's storage in TypeScript tests. It lists its keys like the page's
// localStorage, and it can be switched to behave like a blocked store (every call throws, as storage
// does where the browser forbids it) or a forgetful one (writes are accepted and lost, as in some
// private windows).
import { replaceStores, type EnumerableStore } from '../../client/stores';

export type StorageMode = 'working' | 'blocked' | 'forgetful';

export class FakeStorage implements EnumerableStore {
  private readonly items: Map<string, string>;

  constructor(
    initial: Record<string, string> = {},
    public mode: StorageMode = 'working',
  ) {
    this.items = new Map(Object.entries(initial));
  }

  get length(): number {
    this.refuseIfBlocked();
    return this.items.size;
  }
  key(index: number): string | null {
    this.refuseIfBlocked();
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    this.refuseIfBlocked();
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.refuseIfBlocked();
    if (this.mode === 'working') this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.refuseIfBlocked();
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }

  /** What the store holds, read past any mode: for assertions. */
  keys(): string[] {
    return [...this.items.keys()];
  }
  entries(): Record<string, string> {
    return Object.fromEntries(this.items);
  }

  private refuseIfBlocked(): void {
    if (this.mode === 'blocked') throw new DOMException('The operation is insecure.', 'SecurityError');
  }
}

export function createMemoryStore(initial: Record<string, string> = {}): FakeStorage {
  return new FakeStorage(initial);
}

/** A store whose every call throws, as the page's does where storage is forbidden. */
export function blockedStore(): FakeStorage {
  return new FakeStorage({}, 'blocked');
}

/** A store that accepts writes and forgets them. */
export function forgetfulStore(): FakeStorage {
  return new FakeStorage({}, 'forgetful');
}

/**
 * Puts a fresh FakeStorage where the page's localStorage would be. For tests that reload the client's
 * modules (a simulated restart), which forget any store handed to `replaceStores`.
 */
export function installPageStorage(initial: Record<string, string> = {}): FakeStorage {
  const storage = new FakeStorage(initial);
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return storage;
}

/** Backs both of the client's stores with fresh fakes and answers them. */
export function freshStores(): { local: FakeStorage; tab: FakeStorage } {
  const stores = { local: createMemoryStore(), tab: createMemoryStore() };
  replaceStores(stores);
  return stores;
}
