// What the desktop suites need beside the WebDriver client: the app's process, a signed-in window,
// element actions, waits and screenshots of the real window.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { processRuns, sleep, stopProcess } from './processes.mjs';
import { Session, startDriver } from './webdriver.mjs';

export { sleep };

// ---------- the app ----------

/** The app as WebKitWebDriver started it: the driver, its session, and the app's own process id. */
export class App {
  static async launch(binary) {
    const driver = await startDriver();
    try {
      // --automation: the host allows the automation session only when asked to.
      const session = await Session.create(driver.base, binary, ['--automation']);
      const app = new App(driver, session);
      app.pid = childOf(driver.child.pid, binary);
      return app;
    } catch (error) {
      driver.child.kill('SIGKILL');
      throw error;
    }
  }

  constructor(driver, session) {
    this.driver = driver;
    this.session = session;
    this.pid = null;
  }

  /**
   * Closes the window the ordinary way, stops the driver and waits for the app to be gone: an app
   * still winding down would go on talking to the service (renewing its session, say) under the
   * next step's feet.
   */
  async quit() {
    await this.session.close().catch(() => undefined);
    await this.#stopDriver();
    await this.#awaitExit();
  }

  /** Ends the app at once, as a crash or a killed process would, then stops the driver. */
  async kill() {
    if (this.pid) process.kill(this.pid, 'SIGKILL');
    await this.session.close().catch(() => undefined);
    await this.#stopDriver();
  }

  #stopDriver() {
    return stopProcess(this.driver.child, 'SIGTERM', 5000);
  }

  async #awaitExit(graceMs = 5000) {
    if (!this.pid) return;
    const gone = () => !processRuns(this.pid);
    for (let waited = 0; waited < graceMs && !gone(); waited += 100) await sleep(100);
    if (!gone()) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {
        // Gone between the look and the signal.
      }
    }
    for (let i = 0; i < 50 && !gone(); i++) await sleep(100);
  }
}

/** The process id of the driver's child that runs binary (the driver starts the app itself). */
function childOf(parentPid, binary) {
  const tasks = `/proc/${parentPid}/task`;
  if (!existsSync(tasks)) return null;
  for (const task of execFileSync('ls', [tasks], { encoding: 'utf8' }).split('\n').filter(Boolean)) {
    const children = readFileSync(join(tasks, task, 'children'), 'utf8')
      .split(' ')
      .filter(Boolean);
    for (const pid of children) {
      const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      if (exe === binary || exe.endsWith(`/${binary.split('/').pop()}`)) return Number(pid);
    }
  }
  return null;
}

// ---------- a signed-in window ----------

export const COMPOSER = 'textarea[aria-label="Message"]';
export const SIGN_IN_TITLE = "Your agents, held to the rules you've already taught them.";

/** Stores a sign-in's tokens where the host reads its session at start-up, as its own sign-in does. */
export function writeSessionFile({ accessToken, refreshToken, user }, home = requiredEnv('HOME')) {
  mkdirSync(join(home, '.tavrin'), { recursive: true });
  const record = { accessToken, refreshToken, user, obtainedAt: new Date().toISOString() };
  writeFileSync(join(home, '.tavrin', 'session.json'), JSON.stringify(record), { mode: 0o600 });
}

/**
 * Launches the app signed in and past the first-run onboarding (it has suites of its own), and answers
 * once the layout's composer takes a message. With `email`, that account is signed in through the
 * service's test control and its session stored first; without, the session already stored is used.
 * `storage` holds more of the page's stored settings, in place before the layout loads.
 */
export async function launchSignedIn(binary, { service, email, storage = {}, timeoutMs = 60000 } = {}) {
  if (email) writeSessionFile(await service.control('sign-in', { email }));
  const app = await App.launch(binary);
  try {
    await waitUntil(
      app.session,
      "return document.getElementById('root')?.childElementCount > 0;",
      'the page',
    );
    await app.session.run(
      `for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);
       location.reload();
       return true;`,
      { 'tavrin.onboarded': '1', ...storage },
    );
    await waitUntil(
      app.session,
      `return document.querySelector('${COMPOSER}')?.disabled === false;`,
      'the layout',
      timeoutMs,
    );
    return app;
  } catch (error) {
    await app.quit();
    throw error;
  }
}

/** Sends a message from the composer once it takes one, as the keyboard would. */
export async function sendMessage(session, text) {
  await waitUntil(session, `return !document.querySelector('${COMPOSER}')?.disabled;`, 'the composer');
  await type(session, COMPOSER, text);
  await type(session, COMPOSER, ENTER);
}

// ---------- the page ----------

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Answers when the page script returns something truthy; fails with what after timeoutMs. */
export async function waitUntil(session, script, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await session.run(script);
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/** Finds one element by CSS selector or, when the selector starts with "/", by XPath. */
export async function find(session, selector) {
  const using = selector.startsWith('/') ? 'xpath' : 'css selector';
  const found = await session.call('POST', '/element', { using, value: selector });
  return found[ELEMENT];
}

/** Clicks an element through the automation session, as the pointer would. */
export async function click(session, selector) {
  const id = await find(session, selector);
  await session.call('POST', `/element/${id}/click`, {});
}

export const ENTER = '\uE007';

/** Types text into an element through the automation session, as the keyboard would. */
export async function type(session, selector, text) {
  const id = await find(session, selector);
  await session.call('POST', `/element/${id}/value`, { text });
}

/** Runs a host command through the page's bridge: `{ ok: answer }`, or `{ error: message }` when it fails. */
export function invokeHost(session, name, args) {
  return session.runAsync(
    `try { return { ok: await window.__TAVRIN_HOST__.invoke(arguments[0], arguments[1] ?? undefined) }; }
     catch (e) { return { error: e.message }; }`,
    name,
    args ?? null,
  );
}

/** The value of an environment variable the suite cannot run without. */
export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is required`);
  return value;
}

/** A page script that answers whether the page shows the text. */
export const shows = (text) => `return document.body.innerText.includes(${JSON.stringify(text)});`;

export const buttonNamed = (name) => `//button[normalize-space(.)='${name}' or @aria-label='${name}']`;

// ---------- the window ----------

/** Captures the whole X screen (the real window with its menu bar) as a numbered PNG artifact. */
export function screenshotter(folder) {
  mkdirSync(folder, { recursive: true });
  let count = 0;
  return async (name) => {
    count += 1;
    const file = join(folder, `${String(count).padStart(2, '0')}-${name}.png`);
    // The page may have changed a moment before the window repainted.
    await sleep(500);
    execFileSync('import', ['-window', 'root', '-crop', '820x940+0+0', file]);
    return file;
  };
}
