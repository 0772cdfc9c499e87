// End to end in browser mode, for what only a real browser shows: the page's Content-Security-Policy
// while signing in and chatting, scroll following during a fast stream, a late answer of the incognito
// preference, the cost tooltip at the default window width, and copying.
//
// Headless Chromium against the interface served by `tavrin --web` (or, without a host binary, the built
// interface in build/ui-dist), talking to a real `tavrin-service --test-controls --pace-ms 0` on the port
// the browser-mode client uses (3847). Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, window, requestAnimationFrame */
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launch, stopProcess } from '../support/processes.mjs';
import { startService } from '../support/service.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const SERVICE_PORT = 3847;
const SERVICE = `http://127.0.0.1:${SERVICE_PORT}`;
const ARTIFACTS = process.env.TAVRIN_ARTIFACTS || path.join(ROOT, 'test-artifacts');
const SHOTS = path.join(ARTIFACTS, 'e2e-conversation-view');
const STEP_TIMEOUT = 30000;

const cleanups = [];
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

let service = null;
let browser = null;
let page = null;
let web = '';

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function serveStatic(dir) {
  return new Promise((resolve) => {
    const server = createServer((request, response) => {
      const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const candidates = [pathname, `${pathname}.html`, path.join(pathname, 'index.html'), '/index.html'];
      const found = candidates
        .map((candidate) => path.join(dir, path.normalize(candidate)))
        .find((file) => file.startsWith(dir) && existsSync(file) && statSync(file).isFile());
      response.writeHead(200, { 'Content-Type': MIME[path.extname(found)] ?? 'application/octet-stream' });
      response.end(readFileSync(found));
    });
    server.listen(0, '127.0.0.1', () => {
      cleanups.push(() => new Promise((done) => server.close(done)));
      resolve(`http://127.0.0.1:${server.address().port}`);
    });
  });
}

async function startInterface() {
  const host = [
    process.env.TAVRIN_HOST_BIN,
    path.join(ROOT, 'build/test/host/tavrin'),
    path.join(ROOT, 'build/release/host/tavrin'),
  ].find((candidate) => candidate && existsSync(candidate));
  if (host) {
    const { child, match } = await launch(host, ['--web', '127.0.0.1:0'], {
      ready: /^Serving Tavrin at (http:\/\/\S+?)\/?$/m,
    });
    cleanups.push(() => stopProcess(child));
    return match[1];
  }
  const dist = process.env.TAVRIN_UI_DIST || path.join(ROOT, 'build/ui-dist');
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error('no host binary and no build/ui-dist');
  console.log('# no host binary: serving build/ui-dist directly');
  return serveStatic(dist);
}

async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tavrin-e2e-chromium-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 820 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
    ],
  });
  browser.setDefaultTimeout(STEP_TIMEOUT);
  await browser.grantPermissions(['clipboard-read', 'clipboard-write']);
  // Every document of the session records the policy violations it sees, from its very start.
  await browser.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  page = browser.pages()[0] ?? (await browser.newPage());
}

async function shot(name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

const composer = () => page.getByRole('textbox', { name: 'Message' });
const lastAssistant = () => page.locator('.message-assistant').last();
const violations = () => page.evaluate(() => window.__violations);
const sessionToken = () =>
  page.evaluate(() => JSON.parse(window.localStorage.getItem('tavrin.session') || '{}').accessToken);

async function send(text) {
  await composer().fill(text);
  await composer().press('Enter');
}

async function waitForReplyDone() {
  await page.waitForFunction(() => {
    const box = document.querySelector('textarea[aria-label="Message"]');
    const users = document.querySelectorAll('.message-user');
    const last = users[users.length - 1];
    return box && !box.disabled && last && !last.querySelector('.delivery-badge');
  });
}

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
  await Promise.all([page.waitForURL(`${web}/`), page.locator('form').evaluate((form) => form.submit())]);
  await composer().waitFor();
  const policy = await page
    .locator('meta[http-equiv="Content-Security-Policy"]')
    .getAttribute('content')
    .catch(() => null);
  expect(policy && /script-src 'self'/.test(policy), `the page carries no policy: ${policy}`);
  await send('Show me some markdown with code in python');
  await waitForReplyDone();
  expect(
    (await lastAssistant().locator('pre code [class^="hljs-"]').count()) > 0,
    'the code block is not coloured',
  );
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
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Message"]').disabled);
  await page.evaluate(() => (window.__sampleDone = true));
  await waitForReplyDone();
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

let passed = 0;
let failed = 0;
try {
  service = await startService({ port: SERVICE_PORT, testControls: true, paceMs: 0 });
  web = await startInterface();
  await launchBrowser();
  for (const { name, run } of scenarios) {
    try {
      await run();
      passed += 1;
      console.log(`ok - ${name}`);
    } catch (error) {
      failed += 1;
      console.log(
        `not ok - ${name}\n  ${String(error?.stack ?? error)
          .split('\n')
          .join('\n  ')}`,
      );
      await shot(`failed-${passed + failed}`).catch(() => undefined);
    }
  }
} catch (error) {
  failed += 1;
  console.log(`not ok - setup\n  ${error?.stack ?? error}`);
} finally {
  await browser?.close().catch(() => undefined);
  for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => undefined);
  await service?.stop();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
