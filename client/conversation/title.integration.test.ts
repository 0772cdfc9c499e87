// The title a new conversation shows in its header is the one the service lists it under (the
// sidebar) and answers when it is opened again.
import { describe, expect, it } from 'vitest';
import { serviceForClient, signInAs } from '../../tests/support/client-service';
import { deriveTitle } from './title';

const { service } = serviceForClient();

const FIRST_MESSAGES = [
  'Can you help me fix the flaky login test?',
  '  - **Why does the CI pipeline fail?**\nsecond line',
  '“Smart quotes” — and a dash… then words',
  'élan vital über alles',
  'почему тест падает',
  'compare C++ and C# performance!',
  'kubernetes',
  `${'a'.repeat(58)} ${'b'.repeat(20)}`,
  '🚀 deploy the app to staging',
];

describe('a conversation keeps one name', () => {
  it.each(FIRST_MESSAGES)('%j', async (message) => {
    const bearer = await signInAs(service, 'titles@example.com');
    const response = await fetch(`${service.origin}/chat`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${bearer}`,
        'Content-Type': 'application/json',
        'Idempotency-Key': crypto.randomUUID(),
      },
      body: JSON.stringify({ message }),
    });
    expect(response.ok).toBe(true);
    // The conversation exists once the turn is accepted; its reply is not needed here.
    await response.body?.cancel();
    const { sessions } = (await service.json('GET', '/sessions', { token: bearer })) as {
      sessions: { threadId: string; title: string }[];
    };
    const listed = sessions[0];
    expect(listed?.title).toBe(deriveTitle(message));
    const history = (await service.json('GET', `/sessions/${listed?.threadId ?? ''}`, { token: bearer })) as {
      title: string;
    };
    expect(history.title).toBe(deriveTitle(message));
  });
});
