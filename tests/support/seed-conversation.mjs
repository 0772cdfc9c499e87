// Seeds a long conversation in a real service for the benchmarks: one turn after another, each followed
// to its end so the next one joins the same conversation. Answers the conversation's id.
import { randomUUID } from 'node:crypto';

async function follow(origin, bearer, runId) {
  const response = await fetch(`${origin}/runs/${runId}/events?after_seq=0`, {
    headers: { Authorization: `Bearer ${bearer}` },
  });
  for await (const chunk of response.body) {
    if (/"state":"(succeeded|failed|cancelled)"/.test(Buffer.from(chunk).toString())) break;
  }
  await response.body?.cancel().catch(() => undefined);
}

/** `turns` questions and their replies (twice as many messages), the first question being `title`. */
export async function seedConversation(origin, bearer, title, turns) {
  let threadId;
  for (let i = 0; i < turns; i += 1) {
    const response = await fetch(`${origin}/chat`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${bearer}`,
        'Content-Type': 'application/json',
        'Idempotency-Key': randomUUID(),
      },
      body: JSON.stringify({ message: i === 0 ? title : `Question ${i}: show me a little code`, threadId }),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`chat answered ${response.status}`);
    threadId = answer.threadId;
    await follow(origin, bearer, answer.runId);
  }
  return threadId;
}
