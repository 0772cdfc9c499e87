// @vitest-environment jsdom
// Exporting a conversation: in the window the Markdown goes through the host's save command, in a
// browser it is a download of the same text under the same name.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, type FakeHost } from '../../tests/support/fake-host';
import type { ChatMessage } from '../../client/conversation/types';

const state = vi.hoisted(() => ({ hosted: true, host: null as FakeHost | null }));
vi.mock('../../client/host/index', async () => {
  const { fakeHostModule: module } = await import('../../tests/support/fake-host');
  return {
    isHosted: () => state.hosted,
    saveFileThroughHost: (name: string, content: string) =>
      module(state.host!).saveFileThroughHost(name, content),
  };
});

const { exportConversation } = await import('./exportConversation');

const messages: ChatMessage[] = [
  { id: 'u', role: 'user', content: 'Show me code' },
  {
    id: 'a',
    role: 'assistant',
    isStreaming: false,
    blocks: [
      {
        kind: 'tool',
        id: 'c',
        phase: { kind: 'tool', callId: 'c', label: 'run_tests()', active: false, startedAt: 0, data: {} },
      },
      { kind: 'text', id: 'text-1', content: '```ts\nconst x = 1;\n```' },
    ],
  },
];
const when = new Date(2026, 0, 2, 3, 4);
const expected =
  '# Code: review\n\n_Exported 2026-01-02 03:04_\n\n## You\n\nShow me code\n\n## Tavrin\n\n' +
  '**Steps**\n\n- `run_tests()`\n\n```ts\nconst x = 1;\n```\n';

beforeEach(() => {
  state.host = createFakeHost();
});
afterEach(() => vi.restoreAllMocks());

describe('exporting a conversation as Markdown', () => {
  it('saves through the host in the window, and says when the dialog was cancelled', async () => {
    state.hosted = true;
    expect(await exportConversation('Code: review', messages, when)).toBe('saved');
    expect(state.host!.saved).toEqual([{ suggestedName: 'Code review.md', content: expected }]);
    state.host!.saveAnswer = 'cancel';
    expect(await exportConversation('Code: review', messages, when)).toBe('cancelled');
    state.host!.failing['window:save-file'] = 'Couldn’t write the whole file.';
    await expect(exportConversation('Code: review', messages, when)).rejects.toThrow('Couldn’t write');
  });

  it('downloads the same text in a browser', async () => {
    state.hosted = false;
    let blob: Blob | undefined;
    URL.createObjectURL = vi.fn((value: Blob) => {
      blob = value;
      return 'blob:export';
    });
    URL.revokeObjectURL = vi.fn();
    const clicked: { name: string; href: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ name: this.download, href: this.getAttribute('href') ?? '' });
    });
    expect(await exportConversation('Code: review', messages, when)).toBe('downloaded');
    expect(clicked).toEqual([{ name: 'Code review.md', href: 'blob:export' }]);
    expect(await blob!.text()).toBe(expected);
    expect(state.host!.saved).toEqual([]);
  });
});
