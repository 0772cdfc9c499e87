// The stored-session wrappers in the desktop host: neutral answers for every failure.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearStoredSession,
  readLegacyToken,
  readStoredSession,
  replaceStoredSession,
  storeSession,
  type StoredSession,
} from './session-store';
import { createFakeHost, type FakeHost } from '../../tests/support/fake-host';

const host: FakeHost = vi.hoisted(() => ({}) as FakeHost);
vi.mock('../host/index', async () => (await import('../../tests/support/fake-host')).fakeHostModule(host));

const record: StoredSession = {
  accessToken: 'a1',
  refreshToken: null,
  user: { id: 'u', email: null },
  obtainedAt: '2026-05-01T08:00:00.000Z',
};

beforeEach(() => {
  Object.assign(host, createFakeHost());
});

describe('reading the stored session', () => {
  it.each([
    ['a missing file', null, null],
    ['text that is not JSON', 'not json', null],
    ['an empty accessToken', '{"accessToken":"","refreshToken":"r"}', null],
    ['no accessToken', '{"refreshToken":"r"}', null],
    ['a JSON value that is not an object', '"a1"', null],
    [
      'a record without user or refresh token',
      '{"accessToken":"a","obtainedAt":"t"}',
      { accessToken: 'a', refreshToken: null, obtainedAt: 't' },
    ],
  ])('answers for %s', async (_name, file, expected) => {
    host.sessionFile = file;
    expect(await readStoredSession()).toEqual(expected);
  });

  it('answers none when the host command fails', async () => {
    host.sessionFile = JSON.stringify(record);
    host.failing.read_session = 'Session file lock was poisoned';
    expect(await readStoredSession()).toBeNull();
  });
});

describe('writing the stored session', () => {
  it('stores compact JSON with the record keys in order, and reads it back', async () => {
    await storeSession(record);
    expect(host.sessionFile).toBe(
      '{"accessToken":"a1","refreshToken":null,"user":{"id":"u","email":null},"obtainedAt":"2026-05-01T08:00:00.000Z"}',
    );
    expect(await readStoredSession()).toEqual(record);
  });

  it('replaces only the record it expects', async () => {
    await storeSession(record);
    expect(await replaceStoredSession('other', { ...record, accessToken: 'a2' })).toBe(false);
    expect(await replaceStoredSession('a1', { ...record, accessToken: 'a2' })).toBe(true);
    expect((await readStoredSession())?.accessToken).toBe('a2');
  });

  it('ignores failed writes and answers false for a failed replace', async () => {
    host.failing = {
      store_session: 'Permission denied',
      replace_session: 'Permission denied',
      clear_session: 'Busy',
    };
    await expect(storeSession(record)).resolves.toBeUndefined();
    expect(await replaceStoredSession('a1', record)).toBe(false);
    await expect(clearStoredSession()).resolves.toBeUndefined();
  });
});

describe('the access token file', () => {
  it.each([
    ['a token with white space', '  tvn_pat_abc\n', 'tvn_pat_abc'],
    ['white space only', ' \n', null],
    ['no file', null, null],
  ])('answers for %s', async (_name, file, expected) => {
    host.tokenFile = file;
    expect(await readLegacyToken()).toBe(expected);
  });
});
