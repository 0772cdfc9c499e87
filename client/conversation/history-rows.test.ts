import { describe, expect, it } from 'vitest';
import { historyRows } from './history-rows';

const phase = {
  kind: 'tool',
  callId: 'c1',
  label: 'read({})',
  active: false,
  startedAt: 1,
  completedAt: 2,
  data: { tool: { name: 'read' } },
};

describe('history rows', () => {
  it.each([
    ['a list that is not a list', { messages: [] }, []],
    [
      'rows without an id or with an unknown role',
      [
        { role: 'user', content: 'x' },
        { id: 's', role: 'system' },
      ],
      [],
    ],
    [
      'a user row keeps only what a row holds',
      [{ id: 'u', role: 'user', content: 'Hi', createdAt: 'then' }],
      [{ id: 'u', role: 'user', content: 'Hi' }],
    ],
    [
      'a user row without text shows empty text',
      [{ id: 'u', role: 'user', content: 42 }],
      [{ id: 'u', role: 'user', content: '' }],
    ],
    [
      'an assistant row keeps its valid blocks, in order, and is not streaming',
      [
        { id: 'u', role: 'user', content: 'Hi' },
        {
          id: 'a',
          role: 'assistant',
          replyToId: 'u',
          blocks: [
            { kind: 'text', id: 'text-1', content: 'Hello' },
            { kind: 'text', id: 'text-2' },
            { kind: 'tool', id: 'c1', phase },
            { kind: 'tool', id: 'c2', phase: { label: 'broken' } },
            'junk',
          ],
          quotaNotice: { level: 'loud', message: 'x' },
        },
      ],
      [
        { id: 'u', role: 'user', content: 'Hi' },
        {
          id: 'a',
          role: 'assistant',
          replyToId: 'u',
          isStreaming: false,
          blocks: [
            { kind: 'text', id: 'text-1', content: 'Hello' },
            { kind: 'tool', id: 'c1', phase },
          ],
        },
      ],
    ],
  ])('%s', (_name, messages, rows) => {
    expect(historyRows(messages)).toEqual(rows);
  });

  // A failed reply offers its retry only through the question it answers. Each row is [id, stored
  // link]; the result is what each reply links to.
  it.each([
    ['replies stored without a link answer the question before them', 'u1 a1 u2 a2', ['u1', 'u2']],
    ['a link to a question of the history is kept', 'u1 u2 a1>u1', ['u1']],
    ['a link to no question of the history falls back', 'u1 a1>gone', ['u1']],
    ['a reply before any question answers none', 'a1 u1', [undefined]],
  ])('%s', (_name, listed, links) => {
    const messages = listed.split(' ').map((entry) => {
      const [id, replyToId] = entry.split('>');
      return id!.startsWith('u')
        ? { id, role: 'user', content: id }
        : { id, role: 'assistant', blocks: [], error: 'Failed', ...(replyToId ? { replyToId } : {}) };
    });
    const replies = historyRows(messages).filter((row) => row.role === 'assistant');
    expect(replies.map((row) => row.replyToId)).toEqual(links);
  });

  it('shows a stored reply error as a failure presentation', () => {
    const [row] = historyRows([
      { id: 'a', role: 'assistant', blocks: null, error: 'The provider is offline' },
    ]);
    expect(row).toMatchObject({
      blocks: [],
      error: { kind: 'unavailable', diagnostics: { rawMessage: 'The provider is offline' } },
    });
  });
});
