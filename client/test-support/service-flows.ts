// Flows the client's integration tests need from a real tavrin-service, done the way a browser would.
import { randomUUID } from 'node:crypto';
import { overridePageLocationForTests, type PageLocation } from '../page';

function decodeHtml(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

/** Fills the service's sign-in form at `authorizeUrl` and answers the address it redirects to. */
export async function submitSignInForm(authorizeUrl: string, email: string): Promise<string> {
  const page = await (await fetch(authorizeUrl)).text();
  const action = new URL(decodeHtml(/<form[^>]*\baction="([^"]*)"/i.exec(page)?.[1] ?? ''), authorizeUrl);
  const fields = new URLSearchParams();
  for (const input of page.matchAll(/<input[^>]*type="hidden"[^>]*>/gi)) {
    const name = /\bname="([^"]*)"/.exec(input[0])?.[1];
    const value = /\bvalue="([^"]*)"/.exec(input[0])?.[1] ?? '';
    if (name) fields.set(decodeHtml(name), decodeHtml(value));
  }
  fields.set('email', email);
  const posted = await fetch(action, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: fields.toString(),
    redirect: 'manual',
  });
  const location = posted.headers.get('location');
  if (posted.status !== 302 || !location) throw new Error(`sign-in form answered ${posted.status}`);
  return location;
}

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
