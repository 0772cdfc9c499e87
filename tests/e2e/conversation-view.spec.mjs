// End to end in browser mode, for what only a real browser shows: the page's Content-Security-Policy
// while signing in and chatting, scroll following during a fast stream, a late answer of the incognito
// preference, the cost tooltip at the default window width, and copying.
//
// Headless Chromium against the interface served by `tavrin --web` (or, without a host binary, the built
// interface in build/ui-dist), talking to a real `tavrin-service --test-controls --pace-ms 0` on the port
// the browser-mode client uses (3847). Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, window, requestAnimationFrame */
import { expectNoAxeViolations } from '../support/axe.mjs';
import { chatPage, expect, runBrowserSuite, SERVICE_ORIGIN as SERVICE } from '../support/browser-suite.mjs';

let service = null;
let browser = null;
let page = null;
let web = '';
let shot = null;
let chat = null;

const composer = () => chat.composer();
const lastAssistant = () => chat.lastAssistant();
const violations = () => page.evaluate(() => window.__violations);
const sessionToken = () => chat.sessionToken();
const send = (text) => chat.send(text);
const waitForReplyDone = () => chat.waitForReplyDone();

const distanceFromBottom = () =>
  page.evaluate(() => {
    const area = document.querySelector('.message-scroll');
    return area.scrollHeight - area.scrollTop - area.clientHeight;
  });

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('signs in and chats with the policy in force and no violation', async () => {
  await page.goto(`${web}/`);
  await page.getByRole('button', { name: 'Sign up' }).click();
  await page.waitForURL((url) => url.origin === SERVICE);
  await page.locator('input[name="email"]').fill('ui-e2e@example.com');
  // Back at the app once the address is ours again; the composer shows when it has started.
  await Promise.all([
    page.waitForURL(`${web}/`, { waitUntil: 'commit' }),
    page.locator('form').evaluate((form) => form.submit()),
  ]);
  await composer().waitFor();
  const policy = await page
    .locator('meta[http-equiv="Content-Security-Policy"]')
    .getAttribute('content')
    .catch(() => null);
  expect(policy && /script-src 'self'/.test(policy), `the page carries no policy: ${policy}`);
  await send('Show me some markdown with code in python');
  await waitForReplyDone();
  // Colouring comes with the highlighter's own chunk, a moment after the reply's last frame.
  const coloured = await lastAssistant()
    .locator('pre code [class^="hljs-"]')
    .first()
    .waitFor({ timeout: 10000 })
    .then(() => true)
    .catch(() => false);
  expect(coloured, 'the code block is not coloured');
  // The model list and a question dialog add their own layers and styles.
  await page.getByRole('button', { name: /Sonnet|sonnet/ }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Conversation actions' }).click();
  await page.getByRole('menuitem', { name: /Delete conversation/ }).click();
  await page.getByRole('alertdialog').waitFor();
  await shot('01a-question-under-policy');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  // The menu that asked is gone: the focus goes to the composer.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Message');
  expect((await violations()).length === 0, `policy violations: ${(await violations()).join('; ')}`);
  await shot('01-chat-under-policy');
});

scenario('copies a code block and a whole reply in the browser', async () => {
  const code = lastAssistant().locator('.code-block').first();
  await code.getByRole('button', { name: 'Copy' }).click();
  await code.getByRole('button', { name: 'Copied' }).waitFor();
  const copiedCode = await page.evaluate(() => navigator.clipboard.readText());
  expect(copiedCode === (await code.locator('pre code').innerText()).replace(/\n$/, ''), 'wrong code copied');
  await shot('02-code-copied');
  await lastAssistant().getByRole('button', { name: 'Copy reply' }).click();
  const copiedReply = await page.evaluate(() => navigator.clipboard.readText());
  expect(
    /^## A short example/.test(copiedReply) && /```python\n/.test(copiedReply),
    'the reply is not its Markdown',
  );
});

scenario('a fast long reply keeps a reader at the bottom who did not scroll', async () => {
  await page.getByRole('button', { name: 'New chat' }).click();
  await composer().waitFor();
  // Record, frame by frame while the reply streams, how far the view is from its end.
  await page.evaluate(() => {
    window.__distances = [];
    window.__jumpShown = false;
    const sample = () => {
      const area = document.querySelector('.message-scroll');
      const box = document.querySelector('textarea[aria-label="Message"]');
      if (area && area.scrollHeight > area.clientHeight + 100) {
        window.__distances.push(area.scrollHeight - area.scrollTop - area.clientHeight);
      }
      if (document.querySelector('.jump-latest')) window.__jumpShown = true;
      if (!window.__sampleDone || (box && box.disabled)) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });
  await send('Give me a long answer, then another long one');
  // At this pace the reply may end before a wait could see it streaming: sample until it is done.
  await waitForReplyDone();
  await page.evaluate(() => (window.__sampleDone = true));
  const distances = await page.evaluate(() => window.__distances);
  expect(distances.length > 0, 'the reply never filled the view');
  expect(Math.max(...distances) < 100, `the view fell behind: ${Math.max(...distances)} px from the end`);
  expect(!(await page.evaluate(() => window.__jumpShown)), 'Jump to latest showed for a reader who stayed');
  expect((await distanceFromBottom()) < 100, 'not at the end after the reply');
  await shot('03-followed-fast-reply');
});

scenario('a reader who scrolled up stays put, and Jump to latest brings them back', async () => {
  await page.locator('.message-scroll').hover();
  await page.mouse.wheel(0, -400);
  await page.getByRole('button', { name: 'Jump to latest' }).waitFor();
  const before = await page.evaluate(() => document.querySelector('.message-scroll').scrollTop);
  await send('One more long answer please');
  await waitForReplyDone();
  const after = await page.evaluate(() => document.querySelector('.message-scroll').scrollTop);
  expect(Math.abs(after - before) < 2, `the view moved the reader from ${before} to ${after}`);
  await shot('04-reader-left-alone');
  await page.getByRole('button', { name: 'Jump to latest' }).click();
  await page.waitForFunction(() => {
    const area = document.querySelector('.message-scroll');
    return area.scrollHeight - area.scrollTop - area.clientHeight < 100;
  });
  await page.getByRole('button', { name: 'Jump to latest' }).waitFor({ state: 'detached' });
});

scenario(
  'incognito answered late: nothing is sent before the preference is known, nothing is saved',
  async () => {
    const token = await sessionToken();
    await service.json('PATCH', '/preferences', { token, body: { preferences: { anonymousMode: true } } });
    await service.control('delay', { ms: 3000, path: '/preferences', method: 'GET', count: 1 });
    await page.getByRole('button', { name: 'New chat' }).click();
    await page.getByText('Loading preferences…').waitFor();
    await composer().fill('Secret plan for the launch');
    expect(
      await page.getByRole('button', { name: 'Send message' }).isDisabled(),
      'send allowed before preferences',
    );
    await composer().press('Enter');
    await shot('05-waiting-for-preferences');
    expect(
      (await page.locator('.message-user').count()) === 0,
      'a message left before the preference was known',
    );
    await page.getByText('Incognito chat — this conversation won’t be saved').waitFor();
    await composer().press('Enter');
    await waitForReplyDone();
    await shot('06-incognito-after-late-answer');
    const { sessions } = await service.json('GET', '/sessions', { token });
    expect(
      !sessions.some((session) => (session.title || '').includes('Secret')),
      'the incognito conversation was saved',
    );
    await service.json('PATCH', '/preferences', { token, body: { preferences: { anonymousMode: false } } });
  },
);

// A saved reply with images, footnotes and links, served in place of the service's own history answer.
const RICH_REPLY =
  '## Results\n\nThe chart shows it[^src]. See [the notes](#notes) and [a path](docs/x.md).\n\n' +
  '![weekly chart](https://images.example.test/chart.png)\n\n### Notes\n\nSome notes.\n\n' +
  '[^src]: The weekly export.';
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function withRichReply(value) {
  if (Array.isArray(value)) return value.forEach(withRichReply);
  if (!value || typeof value !== 'object') return;
  if (value.role === 'assistant') {
    if (typeof value.content === 'string') value.content = RICH_REPLY;
    for (const block of Array.isArray(value.blocks) ? value.blocks : []) {
      if (typeof block.content === 'string') block.content = RICH_REPLY;
    }
  }
  Object.values(value).forEach(withRichReply);
}

scenario('an image in a reply is fetched only when asked; in-reply links stay in the reply', async () => {
  const imageRequests = [];
  await page.route('https://images.example.test/**', (route) => {
    imageRequests.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
  });
  await page.route(/\/sessions\/[^/?]+$/, async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const response = await route.fetch();
    const body = await response.json();
    withRichReply(body);
    return route.fulfill({ response, json: body });
  });
  await page.setViewportSize({ width: 800, height: 900 });
  await page.locator('.recent').first().click();
  // Both replies of that conversation come back with the image; the test works on the last one.
  const placeholder = lastAssistant().getByRole('group', { name: 'Image: weekly chart' });
  await placeholder.waitFor();
  expect(
    (await placeholder.innerText()).includes('https://images.example.test/chart.png'),
    'no address shown',
  );
  expect(imageRequests.length === 0, 'the image was fetched before it was asked for');
  expect(
    (await lastAssistant()
      .getByText('a path')
      .evaluate((node) => node.closest('a'))) === null,
    'a dead link',
  );
  await shot('08-image-placeholder-800');
  const pagesBefore = browser.pages().length;
  await lastAssistant().locator('sup a').click();
  await lastAssistant().getByText('the notes').click();
  expect(browser.pages().length === pagesBefore, 'an in-reply link opened a window');
  await lastAssistant().getByRole('button', { name: 'Load image' }).click();
  await lastAssistant().locator('img.reply-image').waitFor();
  await page.waitForFunction(() => document.querySelector('img.reply-image')?.naturalWidth === 1);
  expect(imageRequests.length === 1, `image requests: ${imageRequests.length}`);
  await shot('09-image-loaded-800');
  await page.unrouteAll({ behavior: 'wait' });
  expect((await violations()).length === 0, `policy violations: ${(await violations()).join('; ')}`);
});

scenario('the cost tooltip is fully inside an 800 px window', async () => {
  await page.setViewportSize({ width: 800, height: 900 });
  await page.getByRole('button', { name: 'New chat' }).click();
  await composer().waitFor();
  await page.locator('.cost-badge').hover();
  const tooltip = page.getByRole('tooltip');
  await tooltip.waitFor();
  const box = await tooltip.boundingBox();
  expect(
    box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 800 && box.y + box.height <= 900,
    `the tooltip leaves the window: ${JSON.stringify(box)}`,
  );
  expect((await tooltip.innerText()).includes('model calls'), 'not the cost tooltip');
  await shot('07-cost-tooltip-800');
  expect((await violations()).length === 0, `policy violations: ${(await violations()).join('; ')}`);
});

await runBrowserSuite({
  service: { paceMs: 0 },
  shots: 'e2e-conversation-view',
  scenarios,
  async prepare(suite) {
    ({ service, browser, web, page } = suite);
    // Every state worth a screenshot is also checked by axe-core.
    shot = async (name) => {
      await suite.shot(name);
      await expectNoAxeViolations(page, name);
    };
    chat = chatPage(page);
    await browser.grantPermissions(['clipboard-read', 'clipboard-write']);
    // Every document of the session records the policy violations it sees, from its very start.
    await browser.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) =>
        window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
      );
    });
  },
});
