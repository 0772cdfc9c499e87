// The desktop app next to the same interface in Chromium --app (the stand-in for a browser-based chat
// app), in one run: memory of the whole process tree after 5 s idle (an empty chat and a 200-message
// conversation open; the desktop also with the engine's default settings, and a minimal
// WebKitGTK window built here as the floor), launch to the signed-in layout painted, opening a
// 1000-message conversation, a small request through the host's HTTP facility next to the browser's
// own fetch, and the installed size. Medians of TAVRIN_BENCH_RUNS runs (default 3). Reports only.
//
// Needs a display (scripts/bench runs it under Xvfb) and the product's port 3847 to itself (it runs in a
// private network namespace there). Env: TAVRIN_HOST_BIN, TAVRIN_SERVICE_BIN, CHROMIUM_BIN.
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { seedConversation } from '../support/seed-conversation.mjs';
import { startService } from '../support/service.mjs';
import { sleep, stopProcess } from '../support/processes.mjs';
import { Session, startDriver } from '../support/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Math.max(1, Number.parseInt(process.env.TAVRIN_BENCH_RUNS ?? '3', 10));
const host = process.env.TAVRIN_HOST_BIN;
const chromiumBin = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
const IDLE_MS = 5000;
const MARK = 'tavrin:signed-in-layout';
const TITLE_200 = 'Bench conversation of two hundred messages';
const TITLE_1000 = 'Bench conversation of one thousand messages';
const WEB_PORT = 4800;
if (!host || !existsSync(host)) throw new Error('TAVRIN_HOST_BIN must name the built desktop app');

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// ---------- processes ----------

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** When a process started, in milliseconds since the epoch (to the kernel's clock tick). */
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const uptimeMs = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  return Date.now() - uptimeMs + (Number(fields[19]) / CLOCK_TICKS) * 1000;
}

function childrenOf(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  for (const task of tasks) {
    try {
      found.push(
        ...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
      );
    } catch {
      // the task ended meanwhile
    }
  }
  return found;
}

/** Proportional set size of a process and all its descendants, in MB. */
function pssTree(pid) {
  let kb = 0;
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.pop();
    try {
      kb += Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${next}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // gone
    }
    pending.push(...childrenOf(next));
  }
  return kb / 1024;
}

function findChild(parent, name) {
  const pending = [parent];
  while (pending.length > 0) {
    const pid = pending.shift();
    try {
      const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      if (pid !== parent && path.basename(exe) === path.basename(name)) return pid;
    } catch {
      // gone
    }
    pending.push(...childrenOf(pid));
  }
  return null;
}

// ---------- in-page measurements (the same script text in both) ----------

const PAINTED = `const mark = performance.getEntriesByName(${JSON.stringify(MARK)})[0];
  return mark ? performance.timeOrigin + mark.startTime : 0;`;

const OPEN_CONVERSATION = `
  const [title, rows] = arguments;
  const entry = () => [...document.querySelectorAll('.recent-button')].find((b) => b.textContent.includes(title));
  for (let waited = 0; !entry() && waited < 20000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  const button = entry();
  if (!button) return { error: 'no sidebar entry ' + title + ' among ' + [...document.querySelectorAll('.recent-button')].map((b) => b.textContent).join(', ') };
  let longest = 0, last = performance.now(), running = true;
  const tick = (t) => { longest = Math.max(longest, t - last); last = t; if (running) requestAnimationFrame(tick); };
  const started = performance.now();
  button.click();
  requestAnimationFrame(tick);
  await new Promise((resolve) => {
    const check = () => document.querySelector('[aria-posinset="' + rows + '"]') ? resolve() : setTimeout(check, 0);
    check();
  });
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  const ms = performance.now() - started;
  running = false;
  return { ms, longest };`;

const NEW_CHAT = `const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New chat');
  button?.click(); return Boolean(button);`;

function requestScript(kind, origin) {
  const one =
    kind === 'facility'
      ? `const id = crypto.randomUUID();
         await window.__TAVRIN_HOST__.invoke('http:fetch', { requestId: id, method: 'GET', url: '${origin}/health', headers: [], body: null });
         for (;;) { const chunk = await window.__TAVRIN_HOST__.invoke('http:read', { requestId: id }); if (chunk.done) break; }`
      : `await (await fetch('${origin}/health')).text();`;
  return `const times = [];
    for (let i = 0; i < 25; i += 1) { const t = performance.now(); ${one} times.push(performance.now() - t); }
    times.sort((a, b) => a - b); return times[times.length >> 1];`;
}

async function until(read, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// ---------- the desktop app ----------

async function desktopRun({ origin, engineDefaults = false, full = true, onboard = false }) {
  // Under the driver the app keeps the engine's compositing (its screenshots need it); the bench
  // asks for what the app chooses when a user starts it.
  if (engineDefaults) {
    process.env.TAVRIN_BENCH_WEB_DEFAULTS = '1';
    delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  } else {
    delete process.env.TAVRIN_BENCH_WEB_DEFAULTS;
    process.env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  }
  const driver = await startDriver();
  const result = {};
  try {
    const session = await Session.create(driver.base, host, ['--automation']);
    const pid = await until(() => findChild(driver.child.pid, host), 'the app process');
    const run = (script, ...args) => session.runAsync(script, ...args);
    if (onboard) {
      // The first-run onboarding would stand in front of the layout in every measured launch.
      await until(
        () => session.run("return document.getElementById('root')?.childElementCount > 0;"),
        'the page',
      );
      await session.run("localStorage.setItem('tavrin.onboarded', '1'); return true;");
      await sleep(1000);
      await session.close().catch(() => undefined);
      return result;
    }
    const painted = await until(() => session.run(PAINTED), 'the signed-in layout');
    result.launchMs = painted - startedAt(pid);
    await sleep(IDLE_MS);
    result.emptyMb = pssTree(pid);
    if (full) {
      result.open1000 = await run(OPEN_CONVERSATION, TITLE_1000, 1000);
      if (result.open1000?.error || result.open1000?.thrown) throw new Error(JSON.stringify(result.open1000));
      await run(NEW_CHAT);
      await sleep(500);
      result.requestMs = await run(requestScript('facility', origin));
    }
    const opened = await run(OPEN_CONVERSATION, TITLE_200, 200);
    if (opened?.error) throw new Error(opened.error);
    await sleep(IDLE_MS);
    result.conversationMb = pssTree(pid);
    await session.close().catch(() => undefined);
  } finally {
    await stopProcess(driver.child, 'SIGTERM', 5000);
    delete process.env.TAVRIN_BENCH_WEB_DEFAULTS;
    delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  }
  return result;
}

// ---------- Chromium --app ----------

async function chromiumRun({ web, origin, profile, session }) {
  // The port file of an earlier run would name a port nobody listens on any more.
  const portFile = path.join(profile, 'DevToolsActivePort');
  rmSync(portFile, { force: true });
  const child = spawn(
    chromiumBin,
    [
      `--app=${web}/`,
      `--user-data-dir=${profile}`,
      '--remote-debugging-port=0',
      '--no-first-run',
      '--no-default-browser-check',
      '--no-sandbox',
      '--window-size=800,900',
    ],
    { stdio: 'ignore' },
  );
  const result = {};
  let browser;
  try {
    const port = await until(
      () => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0],
      'DevTools',
    );
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const page = await until(
      () =>
        browser
          .contexts()[0]
          ?.pages()
          .find((p) => p.url().startsWith(web)),
      'the page',
    );
    // An expression evaluated by the debugger is outside the page's script policy; a Function made
    // inside the page would not be.
    const run = (script, ...args) =>
      page.evaluate(`(async function () { ${script} }).apply(null, ${JSON.stringify(args)})`);
    if (session) {
      await page.evaluate((text) => {
        localStorage.setItem('tavrin.session', text);
        localStorage.setItem('tavrin.onboarded', '1');
      }, session);
      return null;
    }
    const painted = await until(() => run(PAINTED), 'the signed-in layout').catch(async (error) => {
      await page.screenshot({ path: path.join(process.env.TAVRIN_ARTIFACTS ?? work, 'bench-chromium.png') });
      throw error;
    });
    result.launchMs = painted - startedAt(child.pid);
    await sleep(IDLE_MS);
    result.emptyMb = pssTree(child.pid);
    result.open1000 = await run(OPEN_CONVERSATION, TITLE_1000, 1000);
    if (result.open1000?.error) throw new Error(result.open1000.error);
    await run(NEW_CHAT);
    await sleep(500);
    result.requestMs = await run(requestScript('fetch', origin));
    await run(OPEN_CONVERSATION, TITLE_200, 200);
    await sleep(IDLE_MS);
    result.conversationMb = pssTree(child.pid);
  } finally {
    await browser?.close().catch(() => undefined);
    await stopProcess(child, 'SIGTERM', 5000);
  }
  return result;
}

// ---------- a minimal WebKitGTK window ----------

function buildMinimalWindow(folder) {
  const binary = path.join(folder, 'minimal-webview');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
  execFileSync('cc', ['-O2', '-o', binary, path.join(here, 'minimal-webview.c'), ...flags]);
  return binary;
}

async function minimalRun(binary) {
  const child = spawn(binary, [], { stdio: 'ignore' });
  try {
    await sleep(IDLE_MS + 1000);
    return pssTree(child.pid);
  } finally {
    await stopProcess(child, 'SIGTERM', 5000);
  }
}

// ---------- sizes ----------

function duBytes(paths) {
  const existing = paths.filter((p) => existsSync(p));
  if (existing.length === 0) return NaN;
  return Number(
    execFileSync('du', ['-scbL', ...existing], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .at(-1)
      .split('\t')[0],
  );
}

function strippedSize(binary, folder) {
  const copy = path.join(folder, 'stripped');
  execFileSync('strip', ['-o', copy, binary]);
  return statSync(copy).size;
}

function webkitLibraries() {
  const out = execFileSync(
    'sh',
    ['-c', 'ldconfig -p | grep -E "lib(webkit2gtk|javascriptcoregtk)-4.1.so" | sed "s/.*=> //"'],
    {
      encoding: 'utf8',
    },
  );
  const libs = out.split('\n').filter(Boolean);
  const helpers = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1'];
  return [...libs, ...helpers];
}

// ---------- the run ----------

const work = mkdtempSync(path.join(tmpdir(), 'tavrin-bench-'));
const service = await startService({ port: 3847, testControls: true, paceMs: 0 });
const webServer = spawn(host, ['--web', `127.0.0.1:${WEB_PORT}`], { stdio: 'ignore' });
try {
  const signedIn = await service.control('sign-in', { email: 'bench@example.com' });
  const bearer = signedIn.accessToken;
  process.stdout.write('# seeding conversations… ');
  await seedConversation(service.origin, bearer, TITLE_1000, 500);
  await seedConversation(service.origin, bearer, TITLE_200, 100);
  console.log('done');
  const stored = JSON.stringify({
    accessToken: signedIn.accessToken,
    refreshToken: signedIn.refreshToken,
    user: signedIn.user,
    obtainedAt: Date.now(),
  });
  mkdirSync(path.join(process.env.HOME, '.tavrin'), { recursive: true });
  writeFileSync(path.join(process.env.HOME, '.tavrin', 'session.json'), stored);

  const web = `http://127.0.0.1:${WEB_PORT}`;
  const profile = path.join(work, 'chromium-profile');
  await until(
    () =>
      fetch(`${web}/`)
        .then((r) => r.ok)
        .catch(() => false),
    'the browser-mode server',
  );
  await chromiumRun({ web, origin: service.origin, profile, session: stored });

  await desktopRun({ origin: service.origin, onboard: true });

  const minimal = buildMinimalWindow(work);
  const desktop = [];
  const defaults = [];
  const browser = [];
  const floor = [];
  // One warm-up each, so every measured launch finds its files in the page cache.
  await desktopRun({ origin: service.origin, full: false }).catch(() => undefined);
  await chromiumRun({ web, origin: service.origin, profile }).catch(() => undefined);
  const failures = [];
  // A run that fails (a crashed web process, say) is reported and left out of the medians.
  const attempt = async (name, list, body) => {
    try {
      list.push(await body());
    } catch (error) {
      failures.push(`${name}: ${String(error?.message ?? error).slice(0, 200)}`);
    }
  };
  for (let i = 0; i < RUNS; i += 1) {
    await attempt('desktop', desktop, () => desktopRun({ origin: service.origin }));
    await attempt('Chromium', browser, () => chromiumRun({ web, origin: service.origin, profile }));
    await attempt('desktop, engine defaults', defaults, () =>
      desktopRun({ origin: service.origin, engineDefaults: true, full: false }),
    );
    await attempt('minimal window', floor, () => minimalRun(minimal));
    console.log(`# run ${i + 1} of ${RUNS} done`);
  }
  for (const failure of failures) console.log(`# failed run: ${failure}`);

  const m = (list, pick) => median(list.map(pick));
  const rows = [
    ['memory, empty chat (MB PSS)', m(desktop, (r) => r.emptyMb), m(browser, (r) => r.emptyMb)],
    [
      'memory, 200-message conversation open (MB PSS)',
      m(desktop, (r) => r.conversationMb),
      m(browser, (r) => r.conversationMb),
    ],
    ['launch to signed-in layout painted (ms)', m(desktop, (r) => r.launchMs), m(browser, (r) => r.launchMs)],
    [
      'open a 1000-message conversation (ms)',
      m(desktop, (r) => r.open1000?.ms),
      m(browser, (r) => r.open1000?.ms),
    ],
    [
      '  longest frame gap meanwhile (ms)',
      m(desktop, (r) => r.open1000?.longest),
      m(browser, (r) => r.open1000?.longest),
    ],
    [
      'small request, GET /health (ms, median of 25)',
      m(desktop, (r) => r.requestMs),
      m(browser, (r) => r.requestMs),
    ],
  ];
  const size = (bytes) => bytes / 1e6;
  const ui = duBytes([path.join(path.dirname(path.dirname(host)), 'ui-dist')]);
  rows.push([
    'installed size (MB): app binary, stripped / browser install + interface',
    size(strippedSize(host, work)),
    size(duBytes(['/usr/lib/chromium']) + ui),
  ]);
  const fmt = (v) => (Number.isFinite(v) ? v.toFixed(v < 0.1 ? 4 : v < 10 ? 2 : 1) : 'n/a');
  console.log(
    `\nDesktop app vs Chromium --app, medians of ${RUNS} runs (${desktop.length} desktop, ${browser.length} Chromium)\n`,
  );
  console.log('| figure | desktop | Chromium --app | desktop / Chromium |');
  console.log('|---|---|---|---|');
  for (const [name, a, b] of rows) console.log(`| ${name} | ${fmt(a)} | ${fmt(b)} | ${fmt(a / b)} |`);
  const engine = m(defaults, (r) => r.conversationMb);
  const minimalMb = median(floor);
  console.log('');
  console.log('| desktop memory detail (MB PSS) | value |');
  console.log('|---|---|');
  console.log(`| minimal WebKitGTK window built by the bench | ${fmt(minimalMb)} |`);
  console.log(`| desktop above that floor, empty chat | ${fmt(m(desktop, (r) => r.emptyMb) - minimalMb)} |`);
  console.log(
    `| desktop above that floor, 200 messages open | ${fmt(m(desktop, (r) => r.conversationMb) - minimalMb)} |`,
  );
  console.log(`| 200 messages open, the engine's defaults (compositing, cache) | ${fmt(engine)} |`);
  console.log(
    `| system WebKitGTK libraries the app uses (MB on disk) | ${fmt(size(duBytes(webkitLibraries())))} |`,
  );
} finally {
  webServer.kill('SIGTERM');
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
