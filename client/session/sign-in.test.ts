// Browser sign-in where the tab's storage is blocked (private windows), against a scripted fetch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overrideServiceOriginForTests } from '../config';
import { overridePageLocationForTests } from '../page';
import { completeSignIn, signIn, STORAGE_BLOCKED_TEXT } from './sign-in';
import { replaceStores } from '../stores';
import { blockedStore, createMemoryStore, forgetfulStore } from '../../tests/support/storage';
import { FAKE_ORIGIN, fakeFetch } from '../../tests/support/fake-fetch';

const blocked = blockedStore();

/** Storage that accepts writes but forgets them, as some browsers do in private windows. */
const forgetful = forgetfulStore();

function onPage(href: string): string[] {
  const assigned: string[] = [];
  overridePageLocationForTests({
    href,
    origin: new URL(href).origin,
    assign: (address) => void assigned.push(address),
  });
  return assigned;
}

beforeEach(() => overrideServiceOriginForTests(FAKE_ORIGIN));

afterEach(() => {
  vi.unstubAllGlobals();
  overrideServiceOriginForTests(null);
  overridePageLocationForTests(null);
  replaceStores({ local: null, tab: null });
});

describe('browser sign-in with blocked storage', () => {
  it.each([
    ['throws', blocked],
    ['forgets', forgetful],
  ])('refuses to start when the tab store %s, before any request', async (_name, tab) => {
    replaceStores({ local: createMemoryStore(), tab });
    const { seen } = fakeFetch({});
    const assigned = onPage('http://localhost:5173/');
    await expect(signIn()).rejects.toThrow(new Error(STORAGE_BLOCKED_TEXT));
    expect(seen).toEqual([]);
    expect(assigned).toEqual([]);
  });

  it.each([
    ['working storage', () => createMemoryStore(), 'Login state mismatch — please try signing in again.'],
    ['blocked storage', () => blocked, STORAGE_BLOCKED_TEXT],
  ])('explains a callback without a saved state with %s', async (_name, tab, text) => {
    replaceStores({ local: createMemoryStore(), tab: tab() });
    const { seen } = fakeFetch({});
    onPage('http://localhost:5173/callback?code=c1&state=s1');
    await expect(completeSignIn()).rejects.toThrow(new Error(text));
    expect(seen).toEqual([]);
  });
});
