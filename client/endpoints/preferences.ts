import { expectOkOrText, readObject, serviceRequest } from './request';
import { objectField } from './validate';

export type Preferences = Record<string, unknown>;

export async function fetchPreferences(signal?: AbortSignal): Promise<Preferences> {
  const response = await serviceRequest('/preferences', { timeoutMs: 5000, signal });
  expectOkOrText(response, 'Failed to fetch preferences: {status}');
  return objectField(await readObject(response), 'preferences');
}

export async function updatePreferences(preferences: Preferences): Promise<Preferences> {
  const response = await serviceRequest('/preferences', {
    method: 'PATCH',
    json: { preferences },
    timeoutMs: 5000,
  });
  expectOkOrText(response, 'Failed to update preferences: {status}');
  return objectField(await readObject(response), 'preferences');
}

export interface PreferenceHolderState {
  preferences: Preferences;
  loading: boolean;
  /** The service's answer arrived: the preferences are the user's own, not defaults. */
  loaded: boolean;
  /** The read failed: the preferences are unknown. */
  failed: boolean;
}

export interface PreferenceHolder {
  readonly state: PreferenceHolderState;
  /** Loads the preferences once; the conversation view enables the holder when it is connected. */
  enable(): void;
  /** Applies the value at once, then sends it; reverts and fails if the service refuses. */
  setPreference(key: string, value: unknown): Promise<void>;
  /** Called on every state change; answers an unsubscribe function. */
  subscribe(listener: (state: PreferenceHolderState) => void): () => void;
  close(): void;
}

export function createPreferenceHolder(
  service: { fetch: () => Promise<Preferences>; update: (changed: Preferences) => Promise<Preferences> } = {
    fetch: () => fetchPreferences(),
    update: updatePreferences,
  },
): PreferenceHolder {
  let state: PreferenceHolderState = { preferences: {}, loading: false, loaded: false, failed: false };
  let enabled = false;
  let closed = false;
  const listeners = new Set<(state: PreferenceHolderState) => void>();
  const set = (next: Partial<PreferenceHolderState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener(state);
  };

  return {
    get state() {
      return state;
    },
    enable() {
      if (enabled || closed) return;
      enabled = true;
      set({ loading: true });
      service.fetch().then(
        (preferences) => {
          if (!closed) set({ preferences, loading: false, loaded: true });
        },
        () => {
          if (!closed) set({ loading: false, failed: true });
        },
      );
    },
    async setPreference(key, value) {
      const previous = state.preferences;
      set({ preferences: { ...previous, [key]: value } });
      try {
        const answer = await service.update({ [key]: value });
        if (!closed) set({ preferences: answer });
      } catch (error) {
        if (!closed) set({ preferences: previous });
        throw error;
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close() {
      closed = true;
      listeners.clear();
    },
  };
}
