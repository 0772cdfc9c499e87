// The local service under load: N chat turns accepted at once, each run's event stream followed from
// the start by its own connection, while /health is asked one request at a time. Reports, per N, how
// many streams ended with their run's final state, how many broke or stalled, how long a turn took
// (submission to the end of its stream) and how long the run took from its first frame to its last as
// the service wrote them (its pace), each against the same turn alone on an idle service, and /health
// latency percentiles meanwhile.
//
//   node tests/bench/service-load.mjs            N = 100, 300, 1000
//   TAVRIN_BENCH_STREAMS=50,200 node tests/bench/service-load.mjs
import { randomUUID } from 'node:crypto';
import { startService } from '../support/service.mjs';

const PACE_MS = 25;
const STREAM_LIMIT_MS = 120000;
const HEALTH_GAP_MS = 20;
const TERMINAL = new Set(['succeeded', 'failed', 'cancelled']);

const counts = (process.env.TAVRIN_BENCH_STREAMS ?? '100,300,1000')
  .split(',')
  .map((text) => Number.parseInt(text, 10))
  .filter((n) => n > 0);

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function submit(service, bearer, message) {
  const key = randomUUID();
  const response = await fetch(`${service.origin}/chat`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${bearer}`,
      'Content-Type': 'application/json',
      'Idempotency-Key': key,
    },
    body: JSON.stringify({ message, model: 'sonnet' }),
  });
  await response.arrayBuffer();
  if (!response.ok) throw new Error(`chat answered ${response.status}`);
  return response.headers.get('x-run-id');
}

/** Follows one run's events from the start; answers how the stream ended and how long it took. */
async function follow(service, bearer, runId, started) {
  const signal = AbortSignal.timeout(STREAM_LIMIT_MS);
  let events = 0;
  let ended = false;
  let firstCreated = NaN;
  let lastCreated = NaN;
  try {
    const response = await fetch(`${service.origin}/runs/${runId}/events?after_seq=0`, {
      headers: { Authorization: `Bearer ${bearer}` },
      signal,
    });
    if (!response.ok) return { outcome: `status ${response.status}`, ms: performance.now() - started };
    const decoder = new TextDecoder();
    let buffered = '';
    for await (const chunk of response.body) {
      buffered += decoder.decode(chunk, { stream: true });
      let cut;
      while ((cut = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, cut);
        buffered = buffered.slice(cut + 1);
        if (!line.startsWith('data:')) continue;
        const frame = JSON.parse(line.slice(5));
        if (typeof frame.seq === 'number') events += 1;
        // The run's own frames carry the time the service wrote them, so the pace does not depend on
        // when this stream joined or how long its frames waited to be sent.
        const created = typeof frame.createdAt === 'string' ? Date.parse(frame.createdAt) : NaN;
        if (Number.isFinite(created)) {
          if (Number.isNaN(firstCreated)) firstCreated = created;
          lastCreated = created;
        }
        if (frame.type === 'run.state_changed' && TERMINAL.has(frame.data?.state)) ended = true;
      }
    }
  } catch (error) {
    const outcome = signal.aborted ? 'stalled' : events === 0 ? 'reset before data' : 'broken';
    return { outcome, ms: performance.now() - started, events, detail: String(error?.cause ?? error) };
  }
  // How long the run took from its first recorded frame to its last: its pace, whatever the wait before.
  const paceMs = lastCreated - firstCreated;
  return { outcome: ended ? 'ended' : 'closed early', ms: performance.now() - started, events, paceMs };
}

async function healthLatencies(service, stop) {
  const latencies = [];
  let failures = 0;
  while (!stop.done) {
    const started = performance.now();
    try {
      const response = await fetch(`${service.origin}/health`);
      await response.arrayBuffer();
      if (response.ok) latencies.push(performance.now() - started);
      else failures += 1;
    } catch {
      failures += 1;
    }
    await new Promise((resolve) => setTimeout(resolve, HEALTH_GAP_MS));
  }
  return { latencies: latencies.sort((a, b) => a - b), failures };
}

async function measure(n) {
  const service = await startService({ testControls: true, paceMs: PACE_MS });
  try {
    const { accessToken } = await service.control('sign-in', { email: `load-${n}@example.com` });
    const alone = [];
    for (let i = 0; i < 3; i += 1) {
      const started = performance.now();
      const runId = await submit(service, accessToken, `load stream ${i}`);
      alone.push(await follow(service, accessToken, runId, started));
    }
    const aloneMs = alone.map((r) => r.ms).sort((a, b) => a - b)[1];
    const alonePaceMs = alone.map((r) => r.paceMs).sort((a, b) => a - b)[1];
    const stop = { done: false };
    const health = healthLatencies(service, stop);
    const started = performance.now();
    const results = await Promise.all(
      Array.from({ length: n }, async (_, i) => {
        try {
          const runId = await submit(service, accessToken, `load stream ${i % 3}`);
          return await follow(service, accessToken, runId, started);
        } catch (error) {
          return {
            outcome: 'not accepted',
            ms: performance.now() - started,
            detail: String(error?.cause ?? error),
          };
        }
      }),
    );
    const wallMs = performance.now() - started;
    stop.done = true;
    const { latencies, failures } = await health;

    const ended = results.filter((r) => r.outcome === 'ended');
    const ratios = ended.map((r) => r.ms / aloneMs).sort((a, b) => a - b);
    const paces = ended.map((r) => r.paceMs / alonePaceMs).sort((a, b) => a - b);
    const details = new Set(results.filter((r) => r.detail).map((r) => `${r.outcome}: ${r.detail}`));
    for (const detail of [...details].slice(0, 5)) console.error(`  ${n} streams, ${detail}`);
    const outcomes = {};
    for (const r of results) outcomes[r.outcome] = (outcomes[r.outcome] ?? 0) + 1;
    return {
      streams: n,
      ended: ended.length,
      'not ended':
        Object.entries(outcomes)
          .filter(([name]) => name !== 'ended')
          .map(([name, count]) => `${count} ${name}`)
          .join(', ') || '0',
      'alone ms': aloneMs.toFixed(0),
      'time/alone p50': percentile(ratios, 50)?.toFixed(2),
      'time/alone p95': percentile(ratios, 95)?.toFixed(2),
      'pace/alone p50': percentile(paces, 50)?.toFixed(2),
      'pace/alone max': paces.at(-1)?.toFixed(2),
      'wall s': (wallMs / 1000).toFixed(1),
      'health p50 ms': percentile(latencies, 50)?.toFixed(1),
      'health p99 ms': percentile(latencies, 99)?.toFixed(1),
      'health failed': failures,
    };
  } finally {
    await service.stop();
  }
}

const rows = [];
for (const n of counts) rows.push(await measure(n));
console.log(`local service, ${PACE_MS} ms pace, one connection per stream, /health polled meanwhile`);
console.table(rows);
