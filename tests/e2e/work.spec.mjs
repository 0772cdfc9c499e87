// End to end in browser mode for the work view: a build the assistant starts is followed live in its
// card to "shipped" with its pull request and the steerer's verdict, its notification arrives as a toast
// and the proactive report lands in its conversation; a second build is cut off, reconnected and
// interrupted; the agent thread opens.
//
// Headless Chromium against the interface served by `tavrin --web` (or the built interface), talking to
// a real `tavrin-service --test-controls` on the port the browser-mode client uses (3847). Build steps
// are paced with the service's build-pace control so the card can be watched while the build runs.
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, window */
import { expectNoAxeViolations } from '../support/axe.mjs';
import {
  chatPage,
  expect,
  runBrowserSuite,
  shotsAtTwoWidths,
  signInSkippingOnboarding,
} from '../support/browser-suite.mjs';

let service = null;
let page = null;
let web = '';
let shot = null;
let chat = null;

const STEP_MS = 600;
// The report prompt names the build, so the local assistant starts a new build from every report;
// steps this slow keep such a follow-up build running for the rest of the suite instead of reporting again.
const HELD_STEP_MS = 3600000;

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

const cards = () => page.locator('.build-card');
const pillOf = (card) => card.locator('.build-pill');
const header = (card) => card.locator('.build-card-header');

// Every state worth a screenshot is also checked by axe-core.
const shots = async (name) => {
  await shotsAtTwoWidths(page, shot, name);
  await expectNoAxeViolations(page, name);
};

async function dismissToasts() {
  const buttons = page.getByRole('button', { name: 'Dismiss notification' });
  while ((await buttons.count()) > 0) await buttons.first().click();
}

async function newChat() {
  await page.getByRole('button', { name: 'New chat' }).first().click();
  await page.waitForFunction(() => document.querySelectorAll('.message-row').length === 0);
}

scenario(
  'follows a build live to shipped, reports it into its conversation and opens its thread',
  async () => {
    await signInSkippingOnboarding(service, page, web, 'work-e2e@example.com');
    await service.control('build-pace', { ms: STEP_MS });

    await chat.send('Please build a dark mode toggle for the settings page');
    const card = cards().first();
    await card.waitFor();
    // The card sits under the step that started the build.
    expect((await page.locator('.step-block .build-card').count()) === 1, 'the card is not under its step');
    await pillOf(card)
      .filter({ hasText: /^running$/ })
      .waitFor();
    await card.locator('.trace-row').nth(1).waitFor();
    expect(/^TAV-\d+$/.test(await card.locator('.build-card-id').innerText()), 'no task identifier');
    expect((await card.getByRole('button', { name: 'Interrupt' }).count()) === 1, 'no Interrupt while live');
    await shots('01-card-running');

    await pillOf(card)
      .filter({ hasText: /^shipped$/ })
      .waitFor({ timeout: 20000 });
    const identifier = await card.locator('.build-card-id').innerText();
    // Finished: the card closes by itself, the footer shows the pull request and the verdict.
    await card
      .locator('.build-card-header[aria-expanded="false"]')
      .waitFor({ timeout: 5000 })
      .catch(() => expect(false, 'the card did not close'));
    const label = (await card.locator('a.build-pr').innerText()).trim();
    expect(
      label === `tavrin-local/sandbox#${identifier.slice(4)}`,
      `pull request label ${JSON.stringify(label)} for ${JSON.stringify(identifier)}`,
    );
    await card.getByText('Steerer: approved — The change does what was asked and the tests pass.').waitFor();
    expect(/^\d+s$/.test(await card.locator('.build-card-elapsed').innerText()), 'no elapsed time');

    // The build's notification: a toast, and the report asked for in this conversation, shown here.
    // By its title: the follow-up build's toast names this build in its body.
    const toast = page
      .locator('.toast')
      .filter({ has: page.locator('.toast-title', { hasText: new RegExp(`^${identifier} shipped$`) }) });
    await toast.first().waitFor();
    await page
      .locator('.message-user', {
        hasText: `The build you started just finished (${identifier} shipped). Summarize what happened and any follow-ups.`,
      })
      .waitFor();
    await service.control('build-pace', { ms: HELD_STEP_MS });
    await chat.waitForReplyDone();
    const shown = await toast.evaluateAll((nodes) => nodes.map((node) => node.dataset.notificationId));
    expect(shown.length === 1, `the notification was shown ${shown.length} times: ${shown.join(', ')}`);
    await shots('02-toast-and-report');

    // The reloaded conversation draws the finished build again from its stream.
    const shipped = cards().first();
    await pillOf(shipped)
      .filter({ hasText: /^shipped$/ })
      .waitFor();
    // The link opens outside the application; the page itself stays where it is.
    await page.evaluate(() => {
      window.__opened = [];
      window.open = (address) => {
        window.__opened.push(address);
        return null;
      };
    });
    await shipped.locator('a.build-pr').click();
    const opened = await page.evaluate(() => window.__opened);
    expect(
      opened.length === 1 && opened[0].startsWith('https://github.com/tavrin-local/sandbox/pull/'),
      `opened ${opened}`,
    );
    expect(page.url() === `${web}/`, 'the app followed the link itself');

    await header(shipped).click();
    await shipped.locator('.trace-row').nth(5).waitFor();
    await shipped.getByRole('button', { name: 'View agent thread' }).click();
    await shipped.locator('.agent-thread-entry').first().waitFor();
    const thread = await shipped.locator('.agent-thread').innerText();
    expect(thread.includes('seed'), 'no seed entry');
    expect(thread.includes('orchestrator/message'), 'no orchestrator event');
    expect(
      /Worker [\d.]+k tok · \$[\d.]+ · Memory 1 call · \$[\d.]+ · Reported cost \$[\d.]+/.test(thread),
      thread,
    );
    await dismissToasts();
    await shipped.scrollIntoViewIfNeeded();
    await shots('03-thread-open');
  },
);

const EVENTS = /\/builds\/[^/]+\/events$/;

/**
 * Serves the page's reads of a build's events from the real stream, cut off once three trace events
 * have come: the body ends there, without "end", as a dropped connection would leave it.
 */
async function cutEventStreams() {
  await page.route(EVENTS, async (route) => {
    const request = route.request();
    try {
      const response = await fetch(request.url(), {
        headers: { authorization: request.headers().authorization },
      });
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let text = '';
      while ((text.match(/"type":"trace"/g) ?? []).length < 3) {
        const { value, done } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
      }
      await reader.cancel();
      await route.fulfill({
        status: 200,
        headers: { 'content-type': 'text/event-stream', 'access-control-allow-origin': new URL(web).origin },
        body: text.slice(0, text.lastIndexOf('\n') + 1),
      });
    } catch {
      // The page gave up the request (its card went away) before the cut version was ready.
    }
  });
}

scenario('reconnects a build whose stream was cut off, then interrupts it', async () => {
  await service.control('build-pace', { ms: STEP_MS });
  await service.control('build-fault', { mode: 'stall' });
  await newChat();
  await cutEventStreams();
  await chat.send('Please build an export button for reports');
  await chat.waitForReplyDone();
  const card = cards().first();

  // The cut stream: the card keeps the last status and says when it was last confirmed.
  await pillOf(card).filter({ hasText: 'disconnected · last reported running' }).waitFor();
  await card.locator('.build-card-confirmed', { hasText: /^last confirmed / }).waitFor();
  expect((await card.locator('.trace-row').count()) === 3, 'the cut stream lost its trace');
  expect(
    (await card.getByRole('button', { name: 'Interrupt' }).count()) === 0,
    'Interrupt while disconnected',
  );
  await shots('04-card-stale');

  await page.unroute(EVENTS);
  await card.getByRole('button', { name: 'Reconnect' }).click();
  await pillOf(card)
    .filter({ hasText: /^running$/ })
    .waitFor();
  await card.locator('.trace-row').nth(2).waitFor();
  expect(
    (await card.locator('.build-card-confirmed').count()) === 0,
    'still marked stale after reconnecting',
  );

  await card.getByRole('button', { name: 'Interrupt' }).click();
  await service.control('build-pace', { ms: HELD_STEP_MS });
  await pillOf(card)
    .filter({ hasText: /^failed$/ })
    .waitFor();
  await card.getByRole('alert').filter({ hasText: 'The work request failed.' }).waitFor();
  await header(card).click();
  await dismissToasts();
  await shots('05-card-interrupted');
});

scenario('shows the whole card as unavailable when the build cannot be read, and retries', async () => {
  await newChat();
  await service.control('fail', { path: '/builds/*', method: 'GET', status: 503, count: 1 });
  await chat.send('Run the pre-merge check on this branch');
  const card = cards().first();
  const block = card.getByRole('alert');
  await block.filter({ hasText: 'Live work information is unavailable.' }).waitFor();
  expect((await header(card).count()) === 0, 'a failed card still draws its header');
  await dismissToasts();
  await shots('06-card-unavailable');
  await block.getByRole('button', { name: 'Retry' }).click();
  await pillOf(card)
    .filter({ hasText: /^(running|no changes)$/ })
    .waitFor();
});

await runBrowserSuite({
  service: { paceMs: 0 },
  viewport: { width: 1280, height: 900 },
  shots: 'e2e-work',
  scenarios,
  async prepare(suite) {
    ({ service, web, page } = suite);
    shot = suite.shot;
    chat = chatPage(page);
  },
});
