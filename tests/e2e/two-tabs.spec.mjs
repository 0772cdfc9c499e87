// Two tabs of browser mode share one stored session: when its access token expires, whichever tab
// notices first renews it and the other takes over the renewed record, so neither is signed out.
// Headless Chromium against the interface served by `tavrin --web` (or build/ui-dist), talking to a
// real `tavrin-service --test-controls` on the port the browser-mode client uses (3847).
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document */
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { builtProgram, launch, stopProcess } from '../support/processes.mjs';
import { startService } from '../support/service.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const SERVICE_PORT = 3847;
const ARTIFACTS = process.env.TAVRIN_ARTIFACTS || path.join(ROOT, 'test-artifacts');
const SHOTS = path.join(ARTIFACTS, 'e2e-two-tabs');
const STEP_TIMEOUT = 30000;

const cleanups = [];
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

let service = null;
let browser = null;
let web = '';
const tabs = [];

function serveStatic(dir) {
  const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
  };
  return new Promise((resolve) => {
    const server = createServer((request, response) => {
      const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const found = [pathname, `${pathname}.html`, path.join(pathname, 'index.html'), '/index.html']
        .map((candidate) => path.join(dir, path.normalize(candidate)))
        .find((file) => file.startsWith(dir) && existsSync(file) && statSync(file).isFile());
      response.writeHead(200, { 'Content-Type': types[path.extname(found)] ?? 'application/octet-stream' });
      response.end(readFileSync(found));
    });
    server.listen(0, '127.0.0.1', () => {
      cleanups.push(() => new Promise((done) => server.close(done)));
      resolve(`http://127.0.0.1:${server.address().port}`);
    });
  });
}

async function startInterface() {
  const host = builtProgram('TAVRIN_HOST_BIN', 'host/tavrin');
  if (host) {
    const { child, match } = await launch(host, ['--web', '127.0.0.1:0'], {
      ready: /^Serving Tavrin at (http:\/\/\S+?)\/?$/m,
    });
    cleanups.push(() => stopProcess(child));
    return match[1];
  }
  const dist = process.env.TAVRIN_UI_DIST || path.join(ROOT, 'build/ui-dist');
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error('no host binary and no build/ui-dist');
  return serveStatic(dist);
}

async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tavrin-e2e-tabs-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1100, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
    ],
  });
  browser.setDefaultTimeout(STEP_TIMEOUT);
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

const composer = (page) => page.getByRole('textbox', { name: 'Message' });
const storedToken = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tavrin.session') || 'null')?.accessToken ?? null);

async function sendAndFinish(page, text) {
  const before = await page.locator('.message-user').count();
  await composer(page).fill(text);
  await composer(page).press('Enter');
  // Finished: a new user row without a delivery badge, and the composer usable again; or signed out.
  await page.waitForFunction((count) => {
    if ([...document.querySelectorAll('button')].some((b) => b.textContent === 'Sign in')) return true;
    const users = document.querySelectorAll('.message-user');
    const box = document.querySelector('textarea[aria-label="Message"]');
    return (
      users.length > count &&
      box &&
      !box.disabled &&
      !users[users.length - 1].querySelector('.delivery-badge')
    );
  }, before);
}

async function expectBothSignedIn(step) {
  for (const [index, page] of tabs.entries()) {
    expect(
      (await page.getByRole('button', { name: 'Sign in' }).count()) === 0,
      `${step}: tab ${index + 1} was signed out`,
    );
    expect(
      (await page.locator('.message-assistant .error-block').count()) === 0,
      `${step}: tab ${index + 1} shows a failure`,
    );
  }
  const [first, second] = await Promise.all(tabs.map(storedToken));
  expect(first !== null && first === second, `${step}: the stored session was lost`);
}

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('two tabs open on one stored session', async () => {
  const tokens = await service.control('sign-in', { email: 'two-tabs@example.com' });
  const first = browser.pages()[0] ?? (await browser.newPage());
  await first.goto(`${web}/`);
  await first.evaluate((record) => {
    localStorage.setItem(
      'tavrin.session',
      JSON.stringify({ ...record, obtainedAt: new Date().toISOString() }),
    );
  }, tokens);
  await first.reload();
  await composer(first).waitFor();
  const second = await browser.newPage();
  await second.goto(`${web}/`);
  await composer(second).waitFor();
  tabs.push(first, second);
});

scenario('after the token expires, one tab renews it and the other takes it over', async () => {
  const before = await storedToken(tabs[0]);
  await service.control('expire-tokens');
  await sendAndFinish(tabs[0], 'hello there');
  await sendAndFinish(tabs[1], 'hello there');
  await expectBothSignedIn('one after the other');
  expect((await storedToken(tabs[0])) !== before, 'the session was not renewed');
  mkdirSync(SHOTS, { recursive: true });
  await tabs[1].screenshot({ path: path.join(SHOTS, '01-second-tab-after-renewal.png') });
});

scenario('both tabs notice the expiry at once and neither signs out', async () => {
  await service.control('expire-tokens');
  await Promise.all([sendAndFinish(tabs[0], 'look up my notes'), sendAndFinish(tabs[1], 'look up my notes')]);
  await expectBothSignedIn('at the same time');
});

let passed = 0;
let failed = 0;
try {
  service = await startService({ port: SERVICE_PORT, testControls: true });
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
