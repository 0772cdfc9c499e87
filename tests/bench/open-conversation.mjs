// Where the time goes when a long conversation is opened: seeds a conversation of 1000 messages in a
// real service, opens it from the sidebar in headless Chromium a few times while the engine's sampling
// profiler runs, and prints the time from the click to the frame after its last message was drawn,
// the longest gap between frames, the long tasks, and the functions that took the time (by their own
// time and by the time spent under them). Reports only.
//
// Needs the product's port 3847 to itself (run it in a private network namespace). Env:
// TAVRIN_SERVICE_BIN; TAVRIN_HOST_BIN (serves the interface with `--web`) or TAVRIN_UI_DIST (a built
// interface; build it with `--minify false` to read the function names); CHROMIUM_BIN;
// TAVRIN_BENCH_RUNS (default 3); TAVRIN_BENCH_MESSAGES (default 1000); TAVRIN_BENCH_PROFILE (a folder
// to write each run's .cpuprofile into, for the browser's performance panel); TAVRIN_BENCH_DATA (a
// service data folder kept between runs, so the conversation is seeded once); TAVRIN_BENCH_UNCOMPRESSED=1
// (the browser asks for uncompressed answers, to tell the service's compression apart from the page's work).
/* global document, requestAnimationFrame, window */
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchSignedInBrowser, startInterface } from '../support/bench-browser.mjs';
import { seedConversation } from '../support/seed-conversation.mjs';
import { startService } from '../support/service.mjs';

const RUNS = Math.max(1, Number.parseInt(process.env.TAVRIN_BENCH_RUNS ?? '3', 10));
const MESSAGES = Math.max(2, Number.parseInt(process.env.TAVRIN_BENCH_MESSAGES ?? '1000', 10));
const PROFILE_DIR = process.env.TAVRIN_BENCH_PROFILE;
const DATA_DIR = process.env.TAVRIN_BENCH_DATA;
const TITLE = `Bench conversation of ${MESSAGES} messages`;
// In the page: clicks the conversation's sidebar entry and waits for the frame after its last row.
async function openConversation([title, rows]) {
  const entry = () =>
    [...document.querySelectorAll('.recent-button')].find((b) => b.textContent.includes(title));
  for (let waited = 0; !entry() && waited < 20000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  const button = entry();
  if (!button) return { error: `no sidebar entry ${title}` };
  const watch = window.tavrinWatchFrames();
  const started = performance.now();
  button.click();
  const drawn = await new Promise((resolve) => {
    const check = () => {
      if (document.querySelector(`[aria-posinset="${rows}"]`)) resolve(true);
      else if (performance.now() - started > 60000) resolve(false);
      else setTimeout(check, 0);
    };
    check();
  });
  if (!drawn) {
    const shown = [...document.querySelectorAll('[aria-posinset]')].map((row) =>
      row.getAttribute('aria-posinset'),
    );
    return { error: `the last row was not drawn within a minute; drawn: ${shown.join(', ')}` };
  }
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  const ms = performance.now() - started;
  const { tasks, longest } = await watch.stop(50);
  // The history request, from the click: when it went out and when its last byte arrived.
  const history = performance
    .getEntriesByType('resource')
    .filter((r) => /^\/sessions\/[^/]+$/.test(new URL(r.name).pathname) && r.startTime >= started)
    .at(-1);
  return {
    ms,
    longest,
    tasks,
    drawn: document.querySelectorAll('[data-message-id]').length,
    requestAt: history ? history.startTime - started : NaN,
    answeredAt: history ? history.responseEnd - started : NaN,
    requests: performance
      .getEntriesByType('resource')
      .filter((r) => r.startTime >= started)
      .map(
        (r) =>
          `${new URL(r.name).pathname} ${Math.round(r.startTime - started)}–${Math.round(r.responseEnd - started)}`,
      ),
  };
}

/** Own and inclusive time per function of a CPU profile, in ms. */
function summarize(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const key = (node) => {
    const { functionName, url, lineNumber } = node.callFrame;
    return `${functionName || '(anonymous)'} ${url ? `${path.basename(url)}:${lineNumber + 1}` : ''}`.trim();
  };
  const own = new Map();
  const total = new Map();
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const node = byId.get(id);
    own.set(key(node), (own.get(key(node)) ?? 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const name = key(byId.get(at));
      if (seen.has(name)) continue;
      seen.add(name);
      total.set(name, (total.get(name) ?? 0) + ms);
    }
  });
  const top = (map, n) => [...map].sort((a, b) => b[1] - a[1]).slice(0, n);
  return { own: top(own, 25), total: top(total, 40) };
}

const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

if (DATA_DIR) mkdirSync(DATA_DIR, { recursive: true });
const service = await startService({ port: 3847, testControls: true, paceMs: 0, dataDir: DATA_DIR });
const web = await startInterface();
const profileDir = mkdtempSync(path.join(tmpdir(), 'tavrin-open-bench-'));
let browser;
try {
  const signedIn = await service.control('sign-in', { email: 'bench@example.com' });
  const listed = await service.json('GET', '/sessions', { token: signedIn.accessToken });
  let threadId = listed.sessions.find((s) => s.title === TITLE)?.threadId;
  if (!threadId) {
    process.stdout.write(`# seeding a conversation of ${MESSAGES} messages… `);
    threadId = await seedConversation(service.origin, signedIn.accessToken, TITLE, Math.ceil(MESSAGES / 2));
    console.log('done');
  }
  const asked = performance.now();
  const history = await fetch(`${service.origin}/sessions/${threadId}`, {
    headers: { Authorization: `Bearer ${signedIn.accessToken}` },
  }).then((r) => r.text());
  console.log(
    `# the history alone: ${(history.length / 1024).toFixed(0)} KB in ${(performance.now() - asked).toFixed(0)} ms`,
  );
  let page;
  ({ browser, page } = await launchSignedInBrowser({
    profileDir,
    origin: web.origin,
    tokens: signedIn,
    viewport: { width: 800, height: 900 },
  }));
  if (process.env.TAVRIN_BENCH_UNCOMPRESSED === '1')
    await page.setExtraHTTPHeaders({ 'Accept-Encoding': 'identity' });
  const cdp = await browser.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  const results = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.goto(`${web.origin}/`);
    await page.waitForFunction(
      () => performance.getEntriesByName('tavrin:signed-in-layout').length > 0,
      null,
      {
        timeout: 60000,
      },
    );
    await page.waitForTimeout(1000);
    await cdp.send('Profiler.start');
    const result = await page.evaluate(openConversation, [TITLE, MESSAGES]);
    const { profile } = await cdp.send('Profiler.stop');
    if (result.error) {
      if (PROFILE_DIR) await page.screenshot({ path: path.join(PROFILE_DIR, `open-${run + 1}-failed.png`) });
      throw new Error(result.error);
    }
    if (PROFILE_DIR) {
      mkdirSync(PROFILE_DIR, { recursive: true });
      writeFileSync(path.join(PROFILE_DIR, `open-${run + 1}.cpuprofile`), JSON.stringify(profile));
    }
    results.push({ ...result, summary: summarize(profile) });
    console.log(
      `# run ${run + 1}: ${result.ms.toFixed(0)} ms, longest frame gap ${result.longest.toFixed(0)} ms, ` +
        `long tasks [${result.tasks.join(', ')}] ms, ${result.drawn} rows drawn; ` +
        `history asked at ${result.requestAt.toFixed(0)} ms, answered at ${result.answeredAt.toFixed(0)} ms`,
    );
    console.log(`#   requests: ${result.requests.join('; ')}`);
  }
  const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : 'n/a');
  console.log(`\nOpening a ${MESSAGES}-message conversation in Chromium, medians of ${RUNS} runs\n`);
  console.log(`| click to last row drawn (ms) | ${fmt(median(results.map((r) => r.ms)))} |`);
  console.log(`| longest frame gap (ms) | ${fmt(median(results.map((r) => r.longest)))} |`);
  console.log(`| longest task (ms) | ${fmt(median(results.map((r) => Math.max(0, ...r.tasks))))} |`);
  console.log(`| history answered, from the click (ms) | ${fmt(median(results.map((r) => r.answeredAt)))} |`);
  console.log(
    `| history answered to last row drawn (ms) | ${fmt(median(results.map((r) => r.ms - r.answeredAt)))} |`,
  );
  const last = results.at(-1).summary;
  console.log('\nLast run, own time per function (ms):');
  for (const [name, ms] of last.own) console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}`);
  console.log('\nLast run, time under each function (ms):');
  for (const [name, ms] of last.total) console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}`);
} finally {
  await browser?.close().catch(() => undefined);
  await web.stop();
  await service.stop();
  rmSync(profileDir, { recursive: true, force: true });
}
