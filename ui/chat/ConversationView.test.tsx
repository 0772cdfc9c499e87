// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FailurePresentation } from '../../client/failure';
import { replaceStores } from '../../client/stores';
import { createMemoryStore } from '../../tests/support/storage';
import type {
  ConversationFields,
  ConversationOptions,
  ConversationState,
} from '../../client/conversation/state';
import { ConversationView, type ConversationViewProps } from './ConversationView';

// The preference read answers at once unless a test holds it (`hold`) or makes it fail (`fail`).
const preferences = vi.hoisted(() => ({
  anonymousMode: false as unknown,
  setPreference: vi.fn(),
  hold: false,
  fail: false,
  answer: null as null | (() => void),
}));
vi.mock('../../client/transport', () => ({ openExternal: vi.fn() }));
vi.mock('../../client/endpoints/conversations', () => ({ deleteSession: vi.fn() }));
vi.mock('../../client/endpoints/preferences', () => ({
  createPreferenceHolder: () => {
    let state = { preferences: {} as Record<string, unknown>, loading: false, loaded: false, failed: false };
    const listeners = new Set<() => void>();
    return {
      get state() {
        return state;
      },
      enable() {
        const answer = () => {
          state = preferences.fail
            ? { preferences: {}, loading: false, loaded: false, failed: true }
            : {
                preferences: { anonymousMode: preferences.anonymousMode },
                loading: false,
                loaded: true,
                failed: false,
              };
          listeners.forEach((l) => l());
        };
        if (preferences.hold) preferences.answer = answer;
        else answer();
      },
      setPreference: preferences.setPreference.mockImplementation(async (key: string, value: unknown) => {
        state = { ...state, preferences: { ...state.preferences, [key]: value } };
        listeners.forEach((l) => l());
      }),
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      close() {},
    };
  },
}));

function fakeConversation(initial: Partial<ConversationFields> = {}) {
  let snapshot: ConversationFields = {
    messages: [],
    isStreaming: false,
    connectionStatus: 'connected',
    connectionError: null,
    historyStatus: 'idle',
    historyError: null,
    models: [{ id: 'sonnet', displayName: 'Sonnet', provider: 'anthropic', available: true }],
    selectedModelId: 'sonnet',
    sessionUsage: null,
    sessionTitle: 'New chat',
    ...initial,
  };
  const listeners = new Set<() => void>();
  let anonymousThread: string | undefined;
  const handle = {
    subscribe: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
    getSnapshot: () => snapshot,
    connect: vi.fn(async () => undefined),
    sendMessage: vi.fn(async () => ({ completed: true, preserveDraft: false })),
    retryTurn: vi.fn(async () => ({ completed: true, preserveDraft: false })),
    stopTurn: vi.fn(),
    setSelectedModelId: vi.fn(),
    endAnonymousSession: vi.fn(async () => undefined),
    updateSession: vi.fn(),
    activeAnonymousThreadId: () => anonymousThread,
    close: vi.fn(),
  } satisfies ConversationState;
  return {
    handle,
    update(patch: Partial<ConversationFields>) {
      snapshot = { ...snapshot, ...patch };
      act(() => listeners.forEach((l) => l()));
    },
    setAnonymousThread(id: string | undefined) {
      anonymousThread = id;
    },
  };
}

function renderView(
  conversation: ReturnType<typeof fakeConversation>,
  props: Partial<ConversationViewProps> = {},
) {
  const discardThread = vi.fn();
  let options: ConversationOptions | undefined;
  const utils = render(
    <ConversationView
      conversationId="conv-1"
      authenticated
      onTurnComplete={vi.fn()}
      onTurnAccepted={vi.fn()}
      onStartFresh={vi.fn()}
      onRunState={vi.fn()}
      createConversation={(_key, given) => {
        options = given;
        return conversation.handle;
      }}
      discardThread={discardThread}
      {...props}
    />,
  );
  return { ...utils, discardThread, options: () => options };
}

const failure: FailurePresentation = {
  kind: 'unavailable',
  whatHappened: 'The response provider is unavailable.',
  retryable: true,
  actionLabel: 'Retry',
  diagnostics: { rawCode: 'API_UNREACHABLE', rawMessage: 'offline' },
};

beforeEach(() => {
  preferences.anonymousMode = false;
  preferences.hold = false;
  preferences.fail = false;
  preferences.answer = null;
  preferences.setPreference.mockClear();
  replaceStores({ tab: createMemoryStore() });
});

describe('ConversationView screens', () => {
  it('connects when created and follows the connection status', async () => {
    const conversation = fakeConversation({ connectionStatus: 'connecting' });
    renderView(conversation);
    expect(conversation.handle.connect).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status')).toHaveTextContent('Connecting…');
    conversation.update({ connectionStatus: 'error', connectionError: failure });
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(conversation.handle.connect).toHaveBeenCalledTimes(2);
    conversation.update({ connectionStatus: 'connected', connectionError: null });
    expect(screen.getByRole('textbox', { name: 'Message' })).toBeInTheDocument();
  });

  it('shows the title, Cost $0.00 without usage, and the usage tooltip text', async () => {
    vi.useFakeTimers();
    try {
      const conversation = fakeConversation({
        sessionTitle: 'Fix build',
        sessionUsage: {
          threadId: 't',
          costUsd: 0.0042,
          calls: 3,
          inputTokens: 1000,
          outputTokens: 200,
          cacheReadTokens: 34,
          cacheWriteTokens: 0,
        },
      });
      renderView(conversation);
      expect(screen.getByRole('heading', { name: 'Fix build' })).toBeInTheDocument();
      const badge = screen.getByText('Cost').parentElement as HTMLElement;
      expect(badge).toHaveTextContent('Cost $0.0042');
      act(() => void badge.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
      act(() => void vi.advanceTimersByTime(200));
      expect(screen.getByRole('tooltip')).toHaveTextContent(
        '3 model calls · 1.2K tokens, including memory consults',
      );
      conversation.update({ sessionUsage: null });
      expect(badge).toHaveTextContent('Cost $0.00');
    } finally {
      vi.useRealTimers();
    }
  });

  it('tells the layout each time it comes to rest on its saved thread, and never for an unsaved one', async () => {
    // The view draws at most once a frame: each change gets a frame of its own.
    const change = async (
      conversation: ReturnType<typeof fakeConversation>,
      patch: Partial<ConversationFields>,
    ) => {
      conversation.update(patch);
      await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    };
    const saved = fakeConversation({ historyStatus: 'loading' });
    const onTurnEnded = vi.fn();
    const { unmount } = renderView(saved, { initialThreadId: 't1', onTurnEnded });
    expect(onTurnEnded).not.toHaveBeenCalled();
    await change(saved, { historyStatus: 'idle' });
    await change(saved, { isStreaming: true });
    expect(onTurnEnded.mock.calls).toEqual([['t1']]);
    await change(saved, { isStreaming: false });
    expect(onTurnEnded.mock.calls).toEqual([['t1'], ['t1']]);
    unmount();

    onTurnEnded.mockClear();
    const fresh = fakeConversation();
    const view = renderView(fresh, { onTurnEnded });
    await change(fresh, { isStreaming: true });
    await change(fresh, { isStreaming: false });
    expect(onTurnEnded).not.toHaveBeenCalled();
    await change(fresh, { isStreaming: true });
    act(() => view.options()?.onTurnAccepted?.('t2'));
    await change(fresh, { isStreaming: false });
    expect(onTurnEnded.mock.calls).toEqual([['t2']]);
  });

  it('offers the conversation actions menu only with onDelete', async () => {
    const onDelete = vi.fn();
    const { unmount } = renderView(fakeConversation(), { onDelete });
    await userEvent.click(screen.getByRole('button', { name: 'Conversation actions' }));
    await userEvent.click(screen.getByRole('menuitem', { name: /Delete conversation/ }));
    expect(onDelete).toHaveBeenCalledTimes(1);
    unmount();
    renderView(fakeConversation());
    expect(screen.queryByRole('button', { name: 'Conversation actions' })).toBeNull();
  });

  it('replaces the list and composer with the history panel on a failed history load', async () => {
    const onStartFresh = vi.fn();
    const conversation = fakeConversation({ historyStatus: 'error', historyError: failure });
    renderView(conversation, { initialThreadId: 't-1', onStartFresh });
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByText('Start a conversation')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(onStartFresh).toHaveBeenCalled();
  });

  it('shows the loading note with the empty state and no composer while history loads', () => {
    renderView(fakeConversation({ historyStatus: 'loading' }), { initialThreadId: 't-1' });
    expect(screen.getByText('Loading conversation…')).toBeInTheDocument();
    expect(screen.getByText('Start a conversation')).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).toBeNull();
  });
});

describe('incognito', () => {
  it('a new conversation with the preference on shows the banner and sends anonymously', async () => {
    preferences.anonymousMode = true;
    const conversation = fakeConversation();
    renderView(conversation);
    expect(screen.getByText('Incognito chat — this conversation won’t be saved')).toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'secret{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenCalledWith('secret', { anonymous: true });
  });

  it('a saved conversation shows the notice instead and sends as saved', async () => {
    preferences.anonymousMode = true;
    const conversation = fakeConversation();
    renderView(conversation, { initialThreadId: 't-1' });
    expect(screen.queryByText('Incognito chat — this conversation won’t be saved')).toBeNull();
    expect(
      screen.getByText('Continuing a saved conversation — incognito doesn’t apply here'),
    ).toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'hi{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenCalledWith('hi', { anonymous: false });
  });

  it('sends nothing from a new conversation until the preference is known, then sends it incognito', async () => {
    preferences.anonymousMode = true;
    preferences.hold = true;
    const conversation = fakeConversation();
    renderView(conversation);
    const box = screen.getByRole('textbox', { name: 'Message' });
    await userEvent.type(box, 'private{Enter}');
    expect(screen.getByText('Loading preferences…')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send message' })).toBeDisabled();
    expect(conversation.handle.sendMessage).not.toHaveBeenCalled();
    act(() => preferences.answer?.());
    expect(screen.queryByText('Loading preferences…')).toBeNull();
    await userEvent.type(box, '{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenCalledWith('private', { anonymous: true });
  });

  it('does not wait for the preference in a saved conversation', async () => {
    preferences.hold = true;
    const conversation = fakeConversation();
    renderView(conversation, { initialThreadId: 't-1' });
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'hi{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenCalledWith('hi', { anonymous: false });
  });

  it('keeps a chat incognito when the preference cannot be read, says so, and lets the user switch it off', async () => {
    preferences.fail = true;
    const conversation = fakeConversation();
    renderView(conversation);
    expect(
      screen.getByText('Couldn’t load your preferences — incognito stays on unless you turn it off.'),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Anonymous mode on — turn off' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'one{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenLastCalledWith('one', { anonymous: true });
    await userEvent.click(screen.getByRole('button', { name: 'Anonymous mode on — turn off' }));
    expect(screen.getByRole('button', { name: 'Turn on anonymous mode' })).toHaveAttribute(
      'aria-pressed',
      'false',
    );
    expect(screen.queryByText(/Couldn’t load your preferences/)).toBeNull();
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'two{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenLastCalledWith('two', { anonymous: false });
  });

  it('locks the switch once a turn is saved, and never shows “won’t be saved” above it', async () => {
    const conversation = fakeConversation();
    const { options } = renderView(conversation);
    act(() => options()?.onTurnAccepted?.('t-saved'));
    const locked = screen.getByRole('button', { name: 'Turn on anonymous mode' });
    expect(locked).toHaveAttribute('aria-disabled', 'true');
    expect(locked).toHaveAttribute(
      'aria-description',
      'This conversation is already saved — start a new chat for an incognito one',
    );
    await userEvent.click(locked);
    expect(preferences.setPreference).not.toHaveBeenCalled();
    // The preference turned on elsewhere does not make the saved conversation incognito.
    await act(async () => void (await preferences.setPreference('anonymousMode', true)));
    expect(screen.queryByText('Incognito chat — this conversation won’t be saved')).toBeNull();
    expect(
      screen.getByText('Continuing a saved conversation — incognito doesn’t apply here'),
    ).toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Message' }), 'more{Enter}');
    expect(conversation.handle.sendMessage).toHaveBeenLastCalledWith('more', { anonymous: false });
  });

  it('locks the switch once an incognito turn has started', () => {
    preferences.anonymousMode = true;
    const conversation = fakeConversation();
    renderView(conversation);
    conversation.setAnonymousThread('anon-1');
    conversation.update({ isStreaming: false });
    expect(screen.getByRole('button', { name: 'Anonymous mode on — turn off' })).toHaveAttribute(
      'aria-description',
      'This incognito chat won’t be saved — start a new chat to save one',
    );
  });

  it('switching incognito off ends the anonymous session', async () => {
    preferences.anonymousMode = true;
    const conversation = fakeConversation();
    renderView(conversation);
    await userEvent.click(screen.getByRole('button', { name: 'Anonymous mode on — turn off' }));
    expect(preferences.setPreference).toHaveBeenCalledWith('anonymousMode', false);
    expect(conversation.handle.endAnonymousSession).toHaveBeenCalled();
  });

  it.each([
    ['the view is discarded', (unmount: () => void) => unmount()],
    ['the page unloads', () => window.dispatchEvent(new Event('pagehide'))],
  ])('deletes the incognito thread when %s, once', (_name, leave) => {
    const conversation = fakeConversation();
    const { unmount, discardThread } = renderView(conversation);
    conversation.setAnonymousThread('anon-1');
    conversation.update({ isStreaming: false });
    leave(unmount);
    expect(discardThread).toHaveBeenCalledWith('anon-1');
    window.dispatchEvent(new Event('beforeunload'));
    expect(discardThread).toHaveBeenCalledTimes(1);
  });

  it('sends nothing without an incognito thread', () => {
    const { unmount, discardThread } = renderView(fakeConversation());
    unmount();
    expect(discardThread).not.toHaveBeenCalled();
  });
});

describe('stopping a reply from the view', () => {
  it('turns send into Stop while a reply streams, and Escape stops it unless a dialog holds the key', async () => {
    const conversation = fakeConversation();
    renderView(conversation);
    expect(screen.queryByRole('button', { name: 'Stop response' })).toBeNull();
    await userEvent.keyboard('{Escape}');
    expect(conversation.handle.stopTurn).not.toHaveBeenCalled();

    conversation.update({ isStreaming: true });
    expect(screen.queryByRole('button', { name: 'Send message' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Stop response' }));
    expect(conversation.handle.stopTurn).toHaveBeenCalledTimes(1);
    await userEvent.keyboard('{Escape}');
    expect(conversation.handle.stopTurn).toHaveBeenCalledTimes(2);

    const dialog = document.body.appendChild(document.createElement('div'));
    dialog.setAttribute('role', 'dialog');
    await userEvent.keyboard('{Escape}');
    expect(conversation.handle.stopTurn).toHaveBeenCalledTimes(2);
    dialog.remove();

    conversation.update({ isStreaming: false });
    expect(screen.getByRole('button', { name: 'Send message' })).toBeInTheDocument();
  });
});
