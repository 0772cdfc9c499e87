// @vitest-environment jsdom
import '../../tests/support/dom';
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AssistantMessage, ChatMessage } from '../../client/conversation/types';
import { ReplyAnnouncer } from './ReplyAnnouncer';

const reply = (text: string, isStreaming: boolean, id = 'a1'): AssistantMessage => ({
  id,
  role: 'assistant',
  blocks: [{ kind: 'text', id: `${id}-t`, content: text }],
  isStreaming,
});
const user: ChatMessage = { id: 'u1', role: 'user', content: 'Hello' };

describe('ReplyAnnouncer', () => {
  it('says nothing while tokens arrive and the whole reply once when it finishes', () => {
    const { rerender } = render(<ReplyAnnouncer messages={[user, reply('Hel', true)]} />);
    const region = screen.getByRole('status');
    rerender(<ReplyAnnouncer messages={[user, reply('Hello th', true)]} />);
    expect(region).toHaveTextContent('');
    rerender(<ReplyAnnouncer messages={[user, reply('Hello   there.\n\nBye', false)]} />);
    expect(region).toHaveTextContent('Reply finished: Hello there. Bye');
    rerender(<ReplyAnnouncer messages={[user, reply('Hello   there.\n\nBye', false)]} />);
    expect(region.childNodes).toHaveLength(1);
  });

  it('does not read out a conversation loaded from history, nor a reply that failed', () => {
    const { rerender } = render(<ReplyAnnouncer messages={[user, reply('Old answer', false)]} />);
    const region = screen.getByRole('status');
    expect(region).toHaveTextContent('');
    rerender(<ReplyAnnouncer messages={[user, reply('Old answer', false), reply('Par', true, 'a2')]} />);
    rerender(
      <ReplyAnnouncer
        messages={[
          user,
          reply('Old answer', false),
          { ...reply('Par', false, 'a2'), error: { title: 'Stopped', message: 'x' } as never },
        ]}
      />,
    );
    expect(region).toHaveTextContent('');
  });

  it('cuts a very long reply', () => {
    const { rerender } = render(<ReplyAnnouncer messages={[reply('x', true)]} />);
    rerender(<ReplyAnnouncer messages={[reply('y'.repeat(2000), false)]} />);
    expect(screen.getByRole('status').textContent).toBe(`Reply finished: ${'y'.repeat(599)}…`);
  });
});
