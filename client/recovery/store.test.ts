import { beforeEach, describe, expect, it } from 'vitest';
import type { PendingTurn } from '../conversation/types';
import type { RunRecord } from '../runs/types';
import { deriveRecoveryNamespace } from './namespace';
import { EARLIER_FORMAT_KEY, RECOVERY_TTL_MS, recoveryKey, type RecoveryRecord } from './records';
import { isNonterminalRunState } from './run-states';
import { newSubmissionIdentity } from './identity';
import {
  clearAllRecoveryState,
  latestDurableRecovery,
  pendingForConversation,
  readRecoveryRecords,
  reconcileRecoveryRecords,
  recoveryForThread,
  removePendingTurn,
  savePendingTurn,
} from './store';
import { replaceStores } from '../stores';
import { createMemoryStore } from '../../tests/support/storage';
import { installPageStorage, type FakeStorage } from '../../tests/support/storage';

const NS = 'a'.repeat(32);
const NOW = 1_800_000_000_000;
const KEY = recoveryKey(NS);

function record(over: Partial<RecoveryRecord> = {}): RecoveryRecord {
  return {
    version: 2,
    namespace: NS,
    threadId: 'thread-1',
    runId: 'run-1',
    cursor: 4,
    idempotencyKey: 'key-1',
    model: 'sonnet',
    updatedAt: NOW - 1000,
    expiresAt: NOW + 1000,
    ...over,
  };
}

function turn(over: Partial<PendingTurn> = {}): PendingTurn {
  return {
    version: 1,
    recoveryNamespace: NS,
    conversationId: 'conv-1',
    submissionId: 'sub-1',
    idempotencyKey: 'key-1',
    payload: { message: 'hello', model: 'opus', threadId: 'thread-1', anonymous: false },
    acceptance: 'durable',
    reference: {
      runId: 'run-1',
      threadId: 'thread-1',
      cursor: 7,
      idempotencyKey: 'key-1',
      durability: 'durable',
      transport: 'durable-run-events',
    },
    user: { id: 'u1', role: 'user', content: 'hello' },
    assistant: { id: 'a1', role: 'assistant', blocks: [], isStreaming: true },
    updatedAt: 0,
    ...over,
  };
}

function run(over: Partial<RunRecord> = {}): RunRecord {
  return {
    id: 'run-1',
    threadId: 'thread-1',
    state: 'running',
    idempotencyKey: 'key-1',
    updatedAt: '2027-01-15T08:00:00.000Z',
    ...over,
  };
}

let storage: FakeStorage;
beforeEach(() => {
  storage = installPageStorage();
  clearAllRecoveryState();
});

const stored = () => {
  const text = storage.getItem(KEY);
  return text === null ? null : (JSON.parse(text) as RecoveryRecord[]);
};

describe('reading records', () => {
  it('answers empty for text that is not JSON and leaves the key alone', () => {
    storage.setItem(KEY, '{not json');
    expect(readRecoveryRecords(NS, NOW)).toEqual([]);
    expect(storage.getItem(KEY)).toBe('{not json');
  });

  it('answers empty for JSON that is not a list and removes the key', () => {
    storage.setItem(KEY, JSON.stringify({ records: [record()] }));
    expect(readRecoveryRecords(NS, NOW)).toEqual([]);
    expect(storage.getItem(KEY)).toBeNull();
  });

  it.each([
    ['cursor 2.5', { cursor: 2.5 }],
    ['cursor -1', { cursor: -1 }],
    ['version 1', { version: 1 }],
    ['expiresAt equal to now', { expiresAt: NOW }],
    ['another namespace', { namespace: 'b'.repeat(32) }],
    ['a numeric runId', { runId: 7 }],
    ['a missing model', { model: undefined }],
  ])('drops a record with %s and writes the cleaned list back', (_name, over) => {
    const bad = { ...record({ runId: 'run-bad' }), ...over };
    storage.setItem(KEY, JSON.stringify([bad, record()]));
    expect(readRecoveryRecords(NS, NOW)).toEqual([record()]);
    expect(stored()).toEqual([record()]);
  });

  it('keeps the 20 newest of 25 valid records and rewrites the key with them', () => {
    const records = Array.from({ length: 25 }, (_, i) =>
      record({ runId: `run-${i}`, updatedAt: NOW - 100 + i }),
    );
    storage.setItem(KEY, JSON.stringify(records));
    const read = readRecoveryRecords(NS, NOW);
    expect(read.map((r) => r.runId)).toEqual(Array.from({ length: 20 }, (_, i) => `run-${24 - i}`));
    expect(stored()).toEqual(read);
  });

  it('removes the earlier-format key on every read', () => {
    storage.setItem(EARLIER_FORMAT_KEY, '[]');
    readRecoveryRecords(NS, NOW);
    expect(storage.getItem(EARLIER_FORMAT_KEY)).toBeNull();
  });

  it('answers empty and throws nothing when storage is blocked', () => {
    storage.setItem(KEY, JSON.stringify([record()]));
    storage.mode = 'blocked';
    expect(readRecoveryRecords(NS, NOW)).toEqual([]);
    expect(() => savePendingTurn(turn(), NOW)).not.toThrow();
    expect(() => reconcileRecoveryRecords(NS, [run()], NOW)).not.toThrow();
    expect(() => clearAllRecoveryState()).not.toThrow();
  });
});

describe('saving and removing turns', () => {
  it('persists a durable turn with its cursor, the payload model and a 24-hour lifetime', () => {
    savePendingTurn(turn(), NOW);
    expect(stored()).toEqual([
      {
        version: 2,
        namespace: NS,
        threadId: 'thread-1',
        runId: 'run-1',
        cursor: 7,
        idempotencyKey: 'key-1',
        model: 'opus',
        updatedAt: NOW,
        expiresAt: NOW + RECOVERY_TTL_MS,
      },
    ]);
    expect(Object.keys(stored()![0]!)).toEqual([
      'version',
      'namespace',
      'threadId',
      'runId',
      'cursor',
      'idempotencyKey',
      'model',
      'updatedAt',
      'expiresAt',
    ]);
  });

  it('replaces the record of a run already stored and puts it first', () => {
    storage.setItem(
      KEY,
      JSON.stringify([record({ runId: 'run-2', updatedAt: NOW - 5 }), record({ updatedAt: NOW - 10 })]),
    );
    savePendingTurn(turn(), NOW);
    expect(stored()!.map((r) => [r.runId, r.cursor])).toEqual([
      ['run-1', 7],
      ['run-2', 4],
    ]);
  });

  it.each([
    ['an anonymous turn', turn({ payload: { message: 'x', model: 'sonnet', anonymous: true } })],
    ['a turn not yet accepted', turn({ acceptance: 'not-accepted', reference: undefined })],
    ['a transient turn', turn({ acceptance: 'transient' })],
    ['a turn without a namespace', turn({ recoveryNamespace: '' })],
  ])('keeps %s in memory only', (_name, pending) => {
    savePendingTurn(pending, NOW);
    expect(storage.getItem(KEY)).toBeNull();
    expect(pendingForConversation(pending.recoveryNamespace, 'conv-1')?.submissionId).toBe('sub-1');
  });

  it('removes the turn from memory and, given namespace and run, its record', () => {
    savePendingTurn(turn(), NOW);
    removePendingTurn('sub-1', NS, 'run-1');
    expect(pendingForConversation(NS, 'conv-1')).toBeUndefined();
    expect(storage.getItem(KEY)).toBeNull();
  });
});

describe('lookups', () => {
  it('finds the pending turn saved last by conversation key or by thread, within the namespace', () => {
    savePendingTurn(turn({ submissionId: 's1', conversationId: 'conv-1' }), NOW);
    savePendingTurn(
      turn({
        submissionId: 's2',
        conversationId: 'other',
        reference: { ...turn().reference!, threadId: 'thread-9' },
      }),
      NOW,
    );
    savePendingTurn(
      turn({ submissionId: 's3', conversationId: 'conv-1', recoveryNamespace: 'b'.repeat(32) }),
      NOW,
    );
    expect(pendingForConversation(NS, 'conv-1')?.submissionId).toBe('s1');
    expect(pendingForConversation(NS, 'conv-1', 'thread-9')?.submissionId).toBe('s2');
    savePendingTurn(turn({ submissionId: 's1', conversationId: 'conv-1' }), NOW + 1);
    expect(pendingForConversation(NS, 'conv-1', 'thread-9')?.submissionId).toBe('s1');
    expect(pendingForConversation(NS, 'conv-1')?.updatedAt).toBe(NOW + 1);
  });

  it('answers the newest record of a thread and the newest overall', () => {
    const now = Date.now();
    storage.setItem(
      KEY,
      JSON.stringify([
        record({ runId: 'r1', threadId: 't1', updatedAt: now - 30, expiresAt: now + 60_000 }),
        record({ runId: 'r2', threadId: 't2', updatedAt: now - 10, expiresAt: now + 60_000 }),
        record({ runId: 'r3', threadId: 't1', updatedAt: now - 20, expiresAt: now + 60_000 }),
      ]),
    );
    expect(recoveryForThread(NS, 't1')?.runId).toBe('r3');
    expect(latestDurableRecovery(NS)?.runId).toBe('r2');
    expect(recoveryForThread(NS, 't9')).toBeUndefined();
  });
});

describe('reconciling with the service', () => {
  it.each([
    ['same run on the same thread keeps the cursor', [run()], [['run-1', 'thread-1', 12]]],
    [
      'same run listed under another thread restarts at 0',
      [run({ threadId: 'thread-2' })],
      [['run-1', 'thread-2', 0]],
    ],
    ['a run that ended loses its record', [run({ state: 'succeeded' })], []],
    [
      'a run started elsewhere gains a record at 0',
      [run(), run({ id: 'run-7', threadId: 'thread-7', state: 'waiting_for_input' })],
      [
        ['run-1', 'thread-1', 12],
        ['run-7', 'thread-7', 0],
      ],
    ],
  ])('%s', (_name, runs, expected) => {
    storage.setItem(KEY, JSON.stringify([record({ cursor: 12 })]));
    const result = reconcileRecoveryRecords(NS, runs as RunRecord[], NOW);
    expect(result.map((r) => [r.runId, r.threadId, r.cursor])).toEqual(expected);
    expect(stored() ?? []).toEqual(result);
  });

  it('takes the model from the run, else the stored record, else "sonnet", and the time from updatedAt when valid', () => {
    storage.setItem(KEY, JSON.stringify([record({ runId: 'r2', model: 'haiku' })]));
    const result = reconcileRecoveryRecords(
      NS,
      [
        run({ id: 'r1', selectedModel: 'opus', requestedModel: 'haiku' }),
        run({ id: 'r2', updatedAt: 'not a date' }),
        run({ id: 'r3', requestedModel: 'haiku' }),
        run({ id: 'r4' }),
      ],
      NOW,
    );
    expect(result.map((r) => r.model)).toEqual(['opus', 'haiku', 'haiku', 'sonnet']);
    expect(result[0]!.updatedAt).toBe(Date.parse('2027-01-15T08:00:00.000Z'));
    expect(result[1]!.updatedAt).toBe(NOW);
    expect(result.every((r) => r.expiresAt === NOW + RECOVERY_TTL_MS)).toBe(true);
  });

  it('keeps at most the first 20 running runs in the service order', () => {
    const runs = Array.from({ length: 30 }, (_, i) =>
      run({ id: `r${i}`, state: i % 3 === 0 ? 'failed' : 'queued' }),
    );
    const result = reconcileRecoveryRecords(NS, runs, NOW);
    expect(result).toHaveLength(20);
    expect(result[0]!.runId).toBe('r1');
  });

  it('removes the key when the service lists nothing running', () => {
    storage.setItem(KEY, JSON.stringify([record()]));
    expect(reconcileRecoveryRecords(NS, [], NOW)).toEqual([]);
    expect(storage.getItem(KEY)).toBeNull();
  });
});

describe('clearing everything', () => {
  it("removes every namespace's records and the earlier-format key, and nothing else", () => {
    const other = recoveryKey('b'.repeat(32));
    for (const key of [KEY, other, EARLIER_FORMAT_KEY, 'tavrin.session', 'app-zoom'])
      storage.setItem(key, '[]');
    savePendingTurn(turn({ acceptance: 'not-accepted' }), NOW);
    clearAllRecoveryState();
    expect(storage.keys().sort()).toEqual(['app-zoom', 'tavrin.session']);
    expect(pendingForConversation(NS, 'conv-1')).toBeUndefined();
  });

  it('finds the keys of a replacement store too', () => {
    const memory = createMemoryStore({ [KEY]: '[]', [recoveryKey('c'.repeat(32))]: '[]', 'app-zoom': '1.1' });
    replaceStores({ local: memory });
    try {
      clearAllRecoveryState();
      expect(Object.keys(memory.entries())).toEqual(['app-zoom']);
    } finally {
      replaceStores({ local: null });
    }
  });
});

describe('identities', () => {
  it('derives 32 hex digits from the identity, the same for the same user and different for another', async () => {
    const identity = (principalId: string) =>
      JSON.stringify({ principalId, apiOrigin: 'http://127.0.0.1:3847', source: 'workos' });
    const first = await deriveRecoveryNamespace(identity('user-1'));
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    expect(await deriveRecoveryNamespace(identity('user-1'))).toBe(first);
    expect(await deriveRecoveryNamespace(identity('user-2'))).not.toBe(first);
    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    expect(await deriveRecoveryNamespace('abc')).toBe('ba7816bf8f01cfea414140de5dae2223');
  });

  it('makes fresh submission identities', () => {
    const a = newSubmissionIdentity();
    const b = newSubmissionIdentity();
    expect(new Set([a.submissionId, a.idempotencyKey, b.submissionId, b.idempotencyKey]).size).toBe(4);
  });

  it.each([
    ['queued', true],
    ['waiting_for_device', true],
    ['paused', true],
    ['succeeded', false],
    ['failed', false],
    ['cancelled', false],
  ])('%s is nonterminal: %s', (state, expected) => {
    expect(isNonterminalRunState(state)).toBe(expected);
  });
});
