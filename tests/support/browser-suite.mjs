// What every browser-mode end-to-end suite shares: a real tavrin-service on the port the browser-mode
// client uses, the interface served by `tavrin --web` (or, without a host binary, the built interface
// from build/ui-dist by a small static server), headless Chromium with a fresh profile, the chat page's
// common moves, the sign-in past the onboarding, screenshots at two widths, and the runner that prints
// one "ok" / "not ok" line per scenario, takes a screenshot of each failure, ends every process however
// the suite ends, and exits with the result.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_UI_DIST, TAVRIN_ARTIFACTS (screenshots), CHROMIUM_BIN.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, location */
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { builtProgram, launch, stopProcess } from './processes.mjs';
import { startService } from './service.mjs';
import { stepReport } from './step-report.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const STEP_TIMEOUT = 30000;
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/** The page's client talks to the local service's own address, the one a default build names. */
export const SERVICE_PORT = 3847;
export const SERVICE_ORIGIN = `http://127.0.0.1:${SERVICE_PORT}`;

// A suite stopped from outside (a CTest timeout, Ctrl+C) exits, and its child processes go with it.
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

function serveStatic(dir, cleanups) {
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

async function startInterface(cleanups) {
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
  console.log('# no host binary: serving build/ui-dist directly');
  return serveStatic(dist, cleanups);
}

async function launchBrowser(cleanups, viewport) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tavrin-e2e-chromium-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  const browser = await launchChromium(profile, viewport);
  browser.setDefaultTimeout(STEP_TIMEOUT);
  return browser;
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

/** The chat page's common moves. */
export function chatPage(page) {
  const composer = () => page.getByRole('textbox', { name: 'Message' });
  return {
    composer,
    lastUser: () => page.locator('.message-user').last(),
    lastAssistant: () => page.locator('.message-assistant').last(),
    /** Sends as a user would once the send button is enabled (a new chat waits for the preferences). */
    async send(text) {
      await composer().fill(text);
      await page.getByRole('button', { name: 'Send message' }).click({ trial: true });
      await composer().press('Enter');
    },
    /**
     * Done: the composer is usable again, the last message shows no delivery badge, and the replies are
     * drawn as Markdown (the Markdown code arrives as a conversation opens; until then they are text).
     */
    async waitForReplyDone() {
      await page.waitForFunction(() => {
        const box = document.querySelector('textarea[aria-label="Message"]');
        const users = document.querySelectorAll('.message-user');
        const last = users[users.length - 1];
        return (
          box &&
          !box.disabled &&
          last &&
          !last.querySelector('.delivery-badge') &&
          !document.querySelector('.message-assistant .markdown-pending')
        );
      });
    },
    sessionToken: () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('tavrin.session') || '{}').accessToken),
  };
}

/**
 * Signs in through the service's test control and stores the session as the browser-mode client
 * does, with the first-run onboarding already behind the user. Answers the access token.
 */
export async function signInSkippingOnboarding(service, page, web, email) {
  const tokens = await service.control('sign-in', { email });
  await page.goto(`${web}/`);
  await page.evaluate((record) => {
    localStorage.setItem(
      'tavrin.session',
      JSON.stringify({ ...record, obtainedAt: new Date().toISOString() }),
    );
    localStorage.setItem('tavrin.onboarded', '1');
  }, tokens);
  await page.reload();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  return tokens.accessToken;
}

/** A screenshot at the page's width and one at 800 pixels. */
export async function shotsAtTwoWidths(page, shot, name) {
  const size = page.viewportSize();
  await shot(`${name}-${size.width}`);
  await page.setViewportSize({ width: 800, height: size.height });
  await shot(`${name}-800`);
  await page.setViewportSize(size);
}

/**
 * Runs the scenarios in order and exits. `service` holds the options of the service; `firstRun` keeps the
 * onboarding, which every other suite marks done before the page loads; `shots` names the
 * screenshot folder under the artifacts; `prepare(suite)` runs once the browser is up and before the
 * first page loads (for init scripts, permissions and listeners); `finish(suite)` runs after the last
 * scenario, before anything is stopped. The suite handed to both and to every scenario holds
 * `service`, `web` (the interface's address), `browser`, `page` (the first tab) and `shot(name, page?)`.
 */
export async function runBrowserSuite({
  service: serviceOptions = {},
  viewport = { width: 1200, height: 820 },
  firstRun = false,
  shots,
  scenarios,
  prepare,
  finish,
}) {
  const cleanups = [];
  const folder = path.join(process.env.TAVRIN_ARTIFACTS || path.join(ROOT, 'test-artifacts'), shots);
  const suite = { service: null, web: '', browser: null, page: null };
  suite.shot = async (name, page = suite.page) => {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: path.join(folder, `${name}.png`) });
  };

  const report = stepReport(suite.shot);
  try {
    suite.service = await startService({ port: SERVICE_PORT, testControls: true, ...serviceOptions });
    suite.web = await startInterface(cleanups);
    suite.browser = await launchBrowser(cleanups, viewport);
    // Suites about the chat go straight to the layout; the first-run suite asks for the onboarding.
    if (!firstRun) {
      await suite.browser.addInitScript((origin) => {
        if (location.origin === origin && !localStorage.getItem('tavrin.onboarded')) {
          localStorage.setItem('tavrin.onboarded', '1');
        }
      }, suite.web);
    }
    suite.page = suite.browser.pages()[0] ?? (await suite.browser.newPage());
    await prepare?.(suite);
    for (const { name, run } of scenarios) await report.step(name, () => run(suite));
  } catch (error) {
    report.fail('setup', error);
  } finally {
    await Promise.resolve(finish?.(suite)).catch(() => undefined);
    await suite.browser?.close().catch(() => undefined);
    for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => undefined);
    await suite.service?.stop();
  }
  report.finish();
}

/**
 * A suite of scenarios for one account, for suites that test neither the sign-in nor the onboarding.
 * The answer holds the running suite's handles once the browser is up (`service`, `web`, `browser`,
 * `page`, `shot`) and, after `signIn()`, the account's access token as `bearer`; `scenario(name, run)`
 * adds a step, `shots(name)` takes a screenshot at two widths, and `run(options)` runs the scenarios with
 * the options of runBrowserSuite.
 */
export function accountSuite(email) {
  const scenarios = [];
  const suite = {
    service: null,
    web: '',
    browser: null,
    page: null,
    shot: null,
    bearer: '',
    scenario: (name, run) => scenarios.push({ name, run }),
    shots: (name) => shotsAtTwoWidths(suite.page, suite.shot, name),
    async signIn() {
      suite.bearer = await signInSkippingOnboarding(suite.service, suite.page, suite.web, email);
      return suite.bearer;
    },
    run: (options) =>
      runBrowserSuite({
        ...options,
        scenarios,
        prepare: async (running) => {
          for (const key of ['service', 'web', 'browser', 'page', 'shot']) suite[key] = running[key];
          await options.prepare?.(running);
        },
      }),
  };
  return suite;
}
