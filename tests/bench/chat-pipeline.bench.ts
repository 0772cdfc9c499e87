// How fast a long reply's frames pass through the client's chat path (event stream reader, frame
// validation and replay in the run adapter, the message reducer), next to JSON.parse alone on the
// same frames: the ratio says how much the client adds on top of the unavoidable parse.
import { bench, describe } from 'vitest';
import { appendToken } from '../../client/conversation/blocks';
import { messagesReducer } from '../../client/conversation/messages';
import type { ChatMessage, MessageBlock } from '../../client/conversation/types';
import { createRunAdapter } from '../../client/runs/adapter';
import { readEventStream } from '../../client/runs/event-stream';

const RUN = 'run_bench';
const THREAD = 'thr_bench';
const TOKENS = 4000;
const CHUNK_BYTES = 16 * 1024;

function longReplyFrames(): unknown[] {
  const createdAt = '2026-12-15T10:00:00.000Z';
  const runFrame = (seq: number, type: string, data: unknown) => ({
    type,
    runId: RUN,
    threadId: THREAD,
    seq,
    schemaVersion: 1,
    idempotencyKey: 'key',
    data,
    createdAt,
  });
  const chatFrame = (seq: number, data: { type: string }) => ({
    type: `chat.${data.type}`,
    runId: RUN,
    threadId: THREAD,
    seq,
    data,
  });
  const frames: unknown[] = [
    runFrame(1, 'run.accepted', {
      runId: RUN,
      threadId: THREAD,
      messageSeq: 0,
      turnOrder: 0,
      state: 'queued',
      stateCategory: 'queued',
      reasonCode: 'accepted',
    }),
    runFrame(2, 'run.state_changed', {
      from: 'queued',
      state: 'running',
      stateCategory: 'running',
      reasonCode: 'execution_started',
    }),
    chatFrame(3, { type: 'session', threadId: THREAD, model: 'sonnet' } as { type: string }),
  ];
  for (let i = 0; i < TOKENS; i += 1)
    frames.push(chatFrame(4 + i, { type: 'token', delta: `word${i % 97} ` } as { type: string }));
  const usage = { input: 900, output: TOKENS, cacheRead: 0, cacheWrite: 0, costUsd: 0.06 };
  frames.push(
    chatFrame(4 + TOKENS, {
      type: 'done',
      threadId: THREAD,
      model: 'sonnet',
      usage,
      turn: { user: 1, assistant: 2 },
    } as { type: string }),
  );
  frames.push(
    runFrame(5 + TOKENS, 'run.state_changed', {
      from: 'running',
      state: 'succeeded',
      stateCategory: 'succeeded',
      reasonCode: 'execution_completed',
    }),
  );
  return frames;
}

const frames = longReplyFrames();
const frameTexts = frames.map((frame) => JSON.stringify(frame));
const bytes = new TextEncoder().encode(frameTexts.map((text) => `data: ${text}\n\n`).join(''));
const chunks: Uint8Array[] = [];
for (let offset = 0; offset < bytes.length; offset += CHUNK_BYTES)
  chunks.push(bytes.slice(offset, offset + CHUNK_BYTES));

function streamedResponse(): Response {
  let index = 0;
  return new Response(
    new ReadableStream<Uint8Array>({
      pull(controller) {
        const chunk = chunks[index++];
        if (chunk) controller.enqueue(chunk);
        else controller.close();
      },
    }),
  );
}

const adapter = createRunAdapter({
  submitChat: async () => ({
    acceptance: { runId: RUN, threadId: THREAD, idempotencyKey: 'key' },
    events: (async function* () {})(),
  }),
  streamRunEvents: () => readEventStream(streamedResponse()),
});
const auth = Object.freeze({ generation: 1, sessionIdentity: 'credential:bench' });

/** One whole reply through the chat path; answers how many frames it consumed. */
async function throughPipeline(): Promise<number> {
  let messages: ChatMessage[] = [
    { id: 'u', role: 'user', content: 'tell me a long story' },
    { id: 'a', role: 'assistant', blocks: [], isStreaming: true, replyToId: 'u' },
  ];
  let blocks: MessageBlock[] = [];
  let counter = 0;
  let last = 0;
  for await (const event of adapter.events({
    payload: { message: 'tell me a long story', model: 'sonnet', anonymous: false },
    idempotencyKey: 'key',
    auth,
  })) {
    if (event.type === 'activity' && event.event.type === 'token') {
      const next = appendToken(blocks, counter, (event.event as { delta: string }).delta);
      blocks = next.blocks;
      counter = next.counter;
      messages = messagesReducer(messages, {
        type: 'assistant-patched',
        assistantId: 'a',
        patch: { blocks: [...blocks] },
      });
    }
    if ('reference' in event && event.reference?.cursor !== undefined) last = event.reference.cursor;
  }
  if (last !== frames.length || messages.length !== 2) throw new Error('the reply did not pass whole');
  return frames.length;
}

function parseOnly(): number {
  let parsed = 0;
  for (const text of frameTexts) if (JSON.parse(text)) parsed += 1;
  return parsed;
}

// Own accounting, so the two rates can be set side by side once both have run.
const totals = { pipeline: { frames: 0, ms: 0 }, parse: { frames: 0, ms: 0 } };
const rate = (key: keyof typeof totals) => (totals[key].frames / totals[key].ms) * 1000;

function report(): void {
  if (totals.pipeline.ms === 0 || totals.parse.ms === 0) return;
  const pipeline = rate('pipeline');
  const parse = rate('parse');
  console.log(
    `\nchat pipeline: ${Math.round(pipeline).toLocaleString('en-US')} frames/s; ` +
      `JSON.parse alone: ${Math.round(parse).toLocaleString('en-US')} frames/s; ` +
      `the pipeline runs at 1/${(parse / pipeline).toFixed(1)} of parse speed ` +
      `(${frames.length} frames, ${(bytes.length / 1024).toFixed(0)} KiB in ${chunks.length} chunks)\n`,
  );
}

describe(`a ${TOKENS}-token reply`, () => {
  bench(
    'reader + validator + adapter + reducer',
    async () => {
      const started = performance.now();
      totals.pipeline.frames += await throughPipeline();
      totals.pipeline.ms += performance.now() - started;
    },
    { time: 3000, teardown: (_task, mode) => void (mode === 'run' && report()) },
  );

  bench(
    'JSON.parse alone',
    () => {
      const started = performance.now();
      totals.parse.frames += parseOnly();
      totals.parse.ms += performance.now() - started;
    },
    { time: 3000, teardown: (_task, mode) => void (mode === 'run' && report()) },
  );
});
