// The local service with a few hundred run streams open at once: every turn is accepted, every stream
// delivers its run from the first frame to the final state without a gap, and what each stream delivered
// live is, byte for byte, what the same stream replays from storage afterwards. Correctness only; the
// figures under load come from `make bench`.
//
// Env: TAVRIN_SERVICE_BIN. Plain Node; exits non-zero on the first failed check.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { startService } from '../support/service.mjs';

const STREAMS = 300;
const TERMINAL = new Set(['succeeded', 'failed', 'cancelled']);
// A mix of replies: plain, with a tool step, and a Markdown one with a code block.
const MESSAGES = ['hello there', 'look up my notes on the release', 'show some markdown with python code'];

async function submit(origin, bearer, message) {
  const response = await fetch(`${origin}/chat`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${bearer}`,
      'Content-Type': 'application/json',
      'Idempotency-Key': randomUUID(),
    },
    body: JSON.stringify({ message, model: 'sonnet' }),
  });
  const body = await response.text();
  assert.equal(response.status, 200, `a turn was refused under load: ${body}`);
  return response.headers.get('x-run-id');
}

/** The whole body of a run's event stream from the start, as bytes. */
async function streamBytes(origin, bearer, runId) {
  const response = await fetch(`${origin}/runs/${runId}/events?after_seq=0`, {
    headers: { Authorization: `Bearer ${bearer}` },
  });
  assert.equal(response.status, 200, `the stream of ${runId} was refused`);
  return Buffer.from(await response.arrayBuffer());
}

function framesOf(bytes) {
  return bytes
    .toString('utf8')
    .split('\n')
    .filter((line) => line.startsWith('data: '))
    .map((line) => JSON.parse(line.slice(6)));
}

const service = await startService({ testControls: true, paceMs: 5, heartbeatMs: 600000 });
try {
  const { accessToken } = await service.control('sign-in', { email: 'load@example.com' });
  const live = await Promise.all(
    Array.from({ length: STREAMS }, async (_, i) => {
      const runId = await submit(service.origin, accessToken, `${MESSAGES[i % MESSAGES.length]} ${i}`);
      return { runId, bytes: await streamBytes(service.origin, accessToken, runId) };
    }),
  );

  for (const { runId, bytes } of live) {
    const frames = framesOf(bytes);
    assert.ok(frames.length > 0, `${runId}: the stream delivered nothing`);
    frames.forEach((frame, i) => {
      assert.equal(frame.runId, runId, `${runId}: a frame of another run`);
      assert.equal(frame.seq, i + 1, `${runId}: frame ${i} has seq ${frame.seq}`);
    });
    const last = frames.at(-1);
    assert.ok(
      last.type === 'run.state_changed' && TERMINAL.has(last.data.state),
      `${runId}: ended without its final state`,
    );
    assert.equal(last.data.state, 'succeeded', `${runId}: the run ended ${last.data.state}`);
  }

  // Replayed one at a time, on an idle service: each must be the very bytes the live stream carried.
  for (const { runId, bytes } of live) {
    const replay = await streamBytes(service.origin, accessToken, runId);
    assert.ok(replay.equals(bytes), `${runId}: the live stream differs from its replay`);
  }
  console.log(`service under load: ${STREAMS} concurrent streams complete and identical to their replays`);
} finally {
  await service.stop();
}
