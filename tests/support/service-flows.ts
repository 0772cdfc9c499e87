// Flows the client's integration tests need from a real tavrin-service, done the way a browser would.
import { randomUUID } from 'node:crypto';
import { overridePageLocationForTests, type PageLocation } from '../../client/page';

export { submitSignInForm } from './service.mjs';

/** A stand-in page address; `assigned` collects every navigation the client asks for. */
export function fakePage(href: string): { assigned: string[]; goTo(address: string): void } {
  const assigned: string[] = [];
  const set = (address: string) => {
    const location: PageLocation = {
      href: address,
      origin: new URL(address).origin,
      assign: (next) => void assigned.push(next),
    };
    overridePageLocationForTests(location);
  };
  set(href);
  return { assigned, goTo: set };
}

/** Sends one durable chat turn straight to the service and waits until its run has ended. */
export async function finishedConversation(
  origin: string,
  bearer: string,
  message: string,
): Promise<{ threadId: string; runId: string }> {
  const key = randomUUID();
  const response = await fetch(`${origin}/chat`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${bearer}`,
      'Content-Type': 'application/json',
      'Idempotency-Key': key,
    },
    body: JSON.stringify({ message }),
  });
  if (!response.ok) throw new Error(`chat failed (${response.status}): ${await response.text()}`);
  const { runId, threadId } = (await response.json()) as { runId: string; threadId: string };
  const events = await fetch(`${origin}/runs/${encodeURIComponent(runId)}/events?after_seq=0`, {
    headers: { Authorization: `Bearer ${bearer}` },
  });
  await events.text(); // the stream ends after the run's terminal state
  return { threadId, runId };
}
