// How a chat turn ends, seen as a person sees it: the sidebar's run marks follow every ending of a
// turn, and a failed answer stored in a conversation's history can be tried again after a reload.
// Headless Chromium against the interface served by `tavrin --web` (or build/ui-dist), talking to a
// real `tavrin-service --test-controls` on the port the browser-mode client uses (3847).
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document */
import { expectNoAxeViolations } from '../support/axe.mjs';
import { chatPage, expect, runBrowserSuite, signInSkippingOnboarding } from '../support/browser-suite.mjs';

let suite = null;
let chat = null;
let token = '';

const page = () => suite.page;
const control = (name, body) => suite.service.control(name, body);
const api = (method, route, options = {}) => suite.service.json(method, route, { token, ...options });

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

/** A screenshot of the page as it is, which axe-core then checks. */
async function shot(name) {
  await suite.shot(name);
  await expectNoAxeViolations(page(), name);
}

/** The conversation's entry in Recents, found by its title (the content words of its first message). */
const recent = (title) => page().locator('.recent').filter({ hasText: title }).first();

/** Waits until the sidebar draws no run mark on any conversation. */
async function waitForNoRunMarks() {
  await page().waitForFunction(() => document.querySelectorAll('.recents-list .run-dot').length === 0);
}

/** Waits until the service no longer answers (a test control stopped it as a crash would). */
async function waitForServiceGone() {
  for (let attempt = 0; attempt < 300; attempt += 1) {
    const up = await fetch(`${suite.service.origin}/health`).then(
      () => true,
      () => false,
    );
    if (!up) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the service kept running');
}

async function newChat() {
  await page().getByRole('button', { name: 'New chat' }).click();
  await chat.composer().waitFor();
}

/** The sequenced frames of the newest run of the newest conversation, once that run has ended. */
async function framesOfLatestRun() {
  const { runs } = await api('GET', '/runs?limit=1');
  const response = await fetch(`${suite.service.origin}/runs/${runs[0].id}/events?after_seq=0`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const text = await response.text();
  return text
    .split('\n')
    .filter((line) => line.startsWith('data:'))
    .map((line) => JSON.parse(line.slice(5)))
    .filter((frame) => typeof frame.seq === 'number');
}

scenario('signs in', async () => {
  token = await signInSkippingOnboarding(suite.service, page(), suite.web, 'endings@example.com');
});

scenario('a reply whose stream is lost after it finished leaves no run mark behind', async () => {
  // The same message gets the same reply: learn how many frames come before its final state.
  await newChat();
  await chat.send('Say hello to the tide');
  await chat.waitForReplyDone();
  const frames = await framesOfLatestRun();
  const beforeEnd = frames.length - 1;
  expect(frames[beforeEnd - 1]?.type === 'chat.done', 'the frame before the last is not the done');
  await waitForNoRunMarks();

  // Now every stream of the next run stops before its final state, so the reply completes but its end
  // is never heard from the run.
  await newChat();
  await control('drop-stream', { afterFrames: beforeEnd, mode: 'end', count: 1 });
  await control('drop-stream', { afterFrames: 0, mode: 'end', count: 4 });
  await chat.send('Say hello to the tide');
  await chat.waitForReplyDone();
  expect((await chat.lastAssistant().locator('.error-block').count()) === 0, 'the finished reply failed');
  await recent('Say hello tide').waitFor();
  await waitForNoRunMarks();
  await shot('01-finished-reply-lost-stream');
});

scenario('a reply that fails leaves no run mark behind', async () => {
  await newChat();
  await chat.send('Write a poem and please fail');
  await chat.lastAssistant().locator('.error-block').waitFor();
  await recent('Write poem fail').waitFor();
  await waitForNoRunMarks();
  await shot('02-failed-reply');
});

scenario('a reply followed again after a reload keeps its run mark until it ends', async () => {
  await newChat();
  await chat.send('A long reply about rivers');
  await recent('Long reply about rivers').locator('[data-run-state]').waitFor();
  await page().reload();
  await chat.composer().waitFor();
  // The start-up lists the run as still going and reopens its conversation, which follows it again.
  await recent('Long reply about rivers').locator('[data-run-state]').waitFor();
  await shot('03-reloaded-mid-reply');
  await chat.waitForReplyDone();
  await waitForNoRunMarks();
});

scenario('a reply cut off by a service restart ends failed and leaves no run mark', async () => {
  await newChat();
  await control('stop', { afterSeq: 12 });
  await chat.send('Another long reply about harbours');
  await waitForServiceGone();
  await suite.service.restart();
  await chat.lastAssistant().locator('.error-block').waitFor({ timeout: 60000 });
  await waitForNoRunMarks();
  await shot('04-interrupted-by-restart');
});

scenario('a failed answer reopened after a reload is tried again and arrives once', async () => {
  // The run fails on the service: its conversation is stored with the failed answer.
  const accepted = await api('POST', '/chat', {
    body: { message: 'Tell me about lighthouses', model: 'gpt-4.1' },
    headers: { 'Idempotency-Key': 'lighthouse-first' },
  });
  for (let i = 0; i < 100; i += 1) {
    const { runs } = await api('GET', '/runs?limit=1');
    if (runs[0].state === 'failed') break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await page().reload();
  await recent('Tell about lighthouses').click();
  const failed = chat.lastAssistant().locator('.error-block');
  await failed.waitFor();
  await shot('05-failed-answer-from-history');
  await failed.getByRole('button', { name: 'Retry' }).click();
  await chat.waitForReplyDone();
  expect(
    (await chat.lastAssistant().innerText()).includes('Tell me about lighthouses'),
    'the retried answer did not arrive',
  );
  expect((await page().locator('.message-assistant .error-block').count()) === 0, 'the failure stayed');
  expect((await page().locator('.message-user').count()) === 1, 'the retry showed the question twice');
  expect((await page().locator('.message-assistant').count()) === 1, 'the answer arrived twice');
  const { messages } = await api('GET', `/sessions/${accepted.threadId}`);
  const answers = messages.filter((message) => message.role === 'assistant' && !message.error);
  expect(answers.length === 1, `the service holds ${answers.length} answers`);
  await shot('06-failed-answer-retried');
});

await runBrowserSuite({
  shots: 'e2e-chat-endings',
  scenarios,
  prepare(ready) {
    suite = ready;
    chat = chatPage(ready.page);
  },
});
