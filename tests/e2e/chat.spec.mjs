// End to end in browser mode: headless Chromium against the interface served by `tavrin --web`, talking to a
// real `tavrin-service --test-controls` on the port the browser-mode client uses (3847).
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots). Without a host binary the built
// interface (build/ui-dist) is served by a small static server instead, so the suite can run during UI work.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, history, getComputedStyle */
import { expectNoAxeViolations } from '../support/axe.mjs';
import {
  chatPage,
  expect,
  shotsAtTwoWidths,
  runBrowserSuite,
  SERVICE_ORIGIN as SERVICE,
} from '../support/browser-suite.mjs';

let service = null;
let web = '';
let page = null;
let shot = null;
let chat = null;
const consoleErrors = [];

const control = (name, body) => service.control(name, body);
const api = (token, method, route) => service.json(method, route, { token });
const composer = () => chat.composer();
const lastUser = () => chat.lastUser();
const lastAssistant = () => chat.lastAssistant();
const badgeOfLastUser = () => lastUser().locator('.delivery-badge');
const send = (text) => chat.send(text);
const waitForReplyDone = () => chat.waitForReplyDone();
const sessionToken = () => chat.sessionToken();

// ---------- scenarios ----------

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('signs up through the service page and returns through /callback', async () => {
  await page.goto(`${web}/`);
  await page
    .getByRole('heading', { name: "Your agents, held to the rules you've already taught them." })
    .waitFor();
  await shot('01-sign-in');
  await expectNoAxeViolations(page, 'the sign-in screen');
  await page.getByRole('button', { name: 'Sign up' }).click();
  await page.waitForURL((url) => url.origin === SERVICE);
  await page.locator('input[name="email"]').fill('e2e-user@example.com');
  await shot('02-service-sign-up-page');
  await expectNoAxeViolations(page, "the service's sign-up page");
  await Promise.all([page.waitForURL(`${web}/`), page.locator('form').evaluate((form) => form.submit())]);
  await composer().waitFor();
  expect(!page.url().includes('/callback'), 'the callback address stayed');
  expect((await page.evaluate(() => history.length)) >= 1, 'no history');
  await page.getByText('Start a conversation').waitFor();
  await page.getByText('No saved conversations').waitFor();
  await shot('03-signed-in-empty');
  await expectNoAxeViolations(page, 'an empty new chat');
});

scenario('sends a message and streams Markdown with a highlighted code block and the cost', async () => {
  // Hold the submit a moment so its first state is on screen long enough to see.
  await control('delay', { ms: 700, path: '/chat', method: 'POST', count: 1 });
  await send('Show me some markdown with code in python');
  await badgeOfLastUser().filter({ hasText: 'Sending' }).waitFor();
  await shot('04-sending');
  await page.waitForFunction(() => {
    const badge = [...document.querySelectorAll('.message-user .delivery-badge')].pop();
    return badge && ['Queued', 'Working'].includes(badge.textContent);
  });
  await waitForReplyDone();
  const code = lastAssistant().locator('pre code');
  await code.first().waitFor();
  expect((await code.first().locator('[class^="hljs-"]').count()) > 0, 'the python block is not highlighted');
  expect((await lastAssistant().locator('table').count()) > 0, 'no GFM table');
  expect((await lastAssistant().locator('h1, h2, h3').count()) > 0, 'no heading');
  const cost = await page.locator('.cost-badge').innerText();
  expect(/Cost\s*\$\d/.test(cost) && !/\$0\.00$/.test(cost.trim()), `cost badge reads ${cost}`);
  await page.locator('.recents-list .recent').first().waitFor();
  await shot('05-markdown-reply');
  // The finished reply is said once through a polite status; the cost badge is not a live region.
  const said = await page
    .getByRole('status')
    .filter({ hasText: /^Reply finished: / })
    .count();
  expect(said === 1, `the finished reply is announced ${said} times`);
  expect(
    (await page.locator('.cost-badge[aria-live], .cost-badge[role="status"]').count()) === 0,
    'the cost badge is live',
  );
  await expectNoAxeViolations(page, 'a conversation with a reply');
});

scenario('a dropped stream shows Reconnecting and completes', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await control('drop-stream', { afterFrames: 4, mode: 'abort', count: 1 });
  // Hold the first attach and the re-attach a second each, so the reconnect stays on screen long enough.
  await control('delay', { ms: 1000, path: '/runs/*', method: 'GET', count: 2 });
  await send('Tell me a long story');
  await badgeOfLastUser().filter({ hasText: 'Reconnecting' }).waitFor();
  await shot('06-reconnecting');
  await waitForReplyDone();
  expect(
    (await lastAssistant().locator('.error-block').count()) === 0,
    'the reply failed after reconnecting',
  );
  await shot('07-reconnected-complete');
});

scenario('a reload in the middle of a reply reopens the conversation and finishes it once', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await control('delay', { ms: 150, path: '/runs/*', count: 0 });
  await send('Another long answer please');
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('.message-assistant .markdown');
    const last = rows[rows.length - 1];
    return last && last.textContent.length > 60;
  });
  await page.reload();
  await control('reset');
  await composer().waitFor();
  await page.locator('.message-user').filter({ hasText: 'Another long answer please' }).waitFor();
  await shot('08-reopened-after-reload');
  await waitForReplyDone();
  const replayed = await lastAssistant().innerText();
  // The run has ended, so a new start opens a new chat; the saved conversation is one click away.
  await page.reload();
  await page.locator('.recent').filter({ hasText: 'Another long answer' }).first().click();
  await page.locator('.message-user').filter({ hasText: 'Another long answer please' }).waitFor();
  await page.locator('.message-assistant').last().waitFor();
  await waitForReplyDone();
  const fromHistory = await lastAssistant().innerText();
  expect(replayed === fromHistory, 'the replayed reply differs from the saved one (repeated or lost text)');
  expect((await page.locator('.message-user').count()) === 1, 'the message was sent twice');
  await shot('09-reply-finished-after-reload');
});

scenario('a failed turn is retried', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await control('fail', { path: '/chat', method: 'POST', status: 503, count: 1 });
  await send('Retry me');
  const block = lastAssistant().locator('.error-block');
  await block.waitFor();
  expect(
    (await block.innerText()).includes('The response provider is unavailable.'),
    'unexpected failure text',
  );
  await shot('10-failed-turn');
  await block.getByRole('button', { name: 'Retry' }).click();
  await waitForReplyDone();
  expect((await lastAssistant().locator('.error-block').count()) === 0, 'the retried reply failed');
  expect((await page.locator('.message-user').count()) === 1, 'retry added a second message');
  await shot('11-retried-turn');
});

scenario('a focused recents row and a long title keep their layout', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await send(
    'Investigate why the nightly reconciliation export drops invoices with multi-currency line items',
  );
  await waitForReplyDone();
  const row = page.locator('.recents-list .recent').first();
  await row.locator('.recent-button').focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  const size = page.viewportSize();
  for (const width of [1280, 800]) {
    await page.setViewportSize({ width, height: 800 });
    const time = await row
      .locator('.recent-time')
      .evaluate((element) => getComputedStyle(element).visibility);
    expect(time === 'hidden', `the time shows under the ⋮ button of the focused row at ${width}`);
    const icon = await page.locator('.conversation-title svg').boundingBox();
    expect(icon && Math.round(icon.width) === 16, `the header icon is ${icon?.width} wide at ${width}`);
  }
  await page.setViewportSize(size);
  await shotsAtTwoWidths(page, shot, '14-focused-row-long-title');
});

scenario('deletes a conversation from the sidebar', async () => {
  const token = await sessionToken();
  const before = (await api(token, 'GET', '/sessions')).sessions;
  const target = before[0];
  const title = target.title || 'New chat';
  const entry = page.locator('.recent').filter({ hasText: title }).first();
  await entry.hover();
  await page
    .getByRole('button', { name: `Actions for ${title}` })
    .first()
    .click();
  await page.getByRole('menuitem', { name: /Delete/ }).waitFor();
  await expectNoAxeViolations(page, 'a conversation menu open');
  await page.getByRole('menuitem', { name: /Delete/ }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  await expectNoAxeViolations(page, 'the delete question');
  expect((await dialog.innerText()).includes(`Delete “${title}”?`), 'wrong question');
  await shot('12-delete-question');
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(
    (count) => document.querySelectorAll('.recents-list .recent').length === count,
    before.length - 1,
  );
  const after = (await api(token, 'GET', '/sessions')).sessions;
  expect(
    !after.some((s) => s.threadId === target.threadId),
    'the service still lists the deleted conversation',
  );
  await shot('13-deleted');
});

scenario('incognito shows its banner and deletes the conversation when left', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await page.getByRole('button', { name: 'Turn on anonymous mode' }).click();
  await page.getByText('Incognito chat — this conversation won’t be saved').waitFor();
  await send('Keep this between us');
  await waitForReplyDone();
  await shot('14-incognito');
  const deleted = page.waitForRequest(
    (request) => request.method() === 'DELETE' && /\/sessions\//.test(request.url()),
  );
  await page.getByRole('button', { name: 'New chat' }).click();
  await deleted;
  await page.getByRole('button', { name: 'Anonymous mode on — turn off' }).click();
  await page.getByRole('button', { name: 'Turn on anonymous mode' }).waitFor();
});

scenario('the service unreachable at start shows the failure and Retry', async () => {
  await control('fail', { path: '/health', status: 503, count: 3 });
  await page.reload();
  await page.getByText('The response provider is unavailable.').waitFor();
  await shot('15-service-unavailable');
  await control('reset');
  await page.getByRole('button', { name: 'Retry' }).click();
  await composer().waitFor();
});

scenario('a revoked access token signs out to the sign-in screen', async () => {
  const minted = await control('mint-token', { email: 'token-user@example.com', name: 'e2e' });
  await page.evaluate((token) => {
    localStorage.setItem(
      'tavrin.session',
      JSON.stringify({ accessToken: token, refreshToken: null, obtainedAt: new Date().toISOString() }),
    );
  }, minted.token);
  await page.reload();
  await composer().waitFor();
  await api(minted.token, 'DELETE', `/tokens/${minted.id}`);
  // Any request from here on meets the revoked token: a background read may sign out before the send.
  const signIn = page.getByRole('button', { name: 'Sign in' });
  await send('Are you still there?').catch(async (error) => {
    if (!(await signIn.isVisible())) throw error;
  });
  await signIn.waitFor();
  expect(
    (await page.evaluate(() => localStorage.getItem('tavrin.session'))) === null,
    'the session was kept',
  );
  await shot('16-signed-out');
});

// ---------- runner ----------

await runBrowserSuite({
  shots: 'e2e-chat',
  scenarios,
  prepare(suite) {
    ({ service, web, page } = suite);
    shot = suite.shot;
    chat = chatPage(page);
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
  },
  finish() {
    if (consoleErrors.length > 0) console.log(`# browser console errors:\n#  ${consoleErrors.join('\n#  ')}`);
  },
});
