// A page-like local storage for tests: enumerable like the real one, and able to fail like a blocked one.
export class TestStorage {
  private items = new Map<string, string>();
  failing = false;

  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    if (this.failing) throw new Error('SecurityError: storage is blocked');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failing) throw new Error('QuotaExceededError');
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    if (this.failing) throw new Error('SecurityError: storage is blocked');
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }
  keys(): string[] {
    return [...this.items.keys()];
  }
}

/** Puts a fresh TestStorage where the page's local storage would be. */
export function installTestStorage(): TestStorage {
  const storage = new TestStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return storage;
}
