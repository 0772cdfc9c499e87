import { describe, expect, it } from 'vitest';
import { createPreferenceHolder, type Preferences } from './preferences';

describe('preference holder', () => {
  it.each([
    ['answered', () => Promise.resolve({ anonymousMode: true }), { loaded: true, failed: false }],
    [
      'refused',
      () => Promise.reject(new Error('Failed to fetch preferences: 500')),
      { loaded: false, failed: true },
    ],
  ])('tells a read that %s apart from one still under way', async (_name, fetch, outcome) => {
    const holder = createPreferenceHolder({ fetch, update: async (changed: Preferences) => changed });
    expect(holder.state).toMatchObject({ loaded: false, failed: false });
    holder.enable();
    expect(holder.state).toMatchObject({ loading: true, loaded: false, failed: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(holder.state).toMatchObject({ loading: false, ...outcome });
  });
});
