// How much an import of a 100 MB export holds up the page: a zip with about 100 MB of conversations
// JSON (deflated) is given to the import dialog in headless Chromium, and the page's long tasks are
// recorded from the choice of the file until the result is shown. Prints the longest task (the goal:
// under 50 ms), the longest gap between frames, and how long the whole import took. Reports only.
//
// Needs the product's port 3847 to itself (run it in a private network namespace). Env:
// TAVRIN_SERVICE_BIN; TAVRIN_HOST_BIN (serves the interface with `--web`) or TAVRIN_UI_DIST;
// CHROMIUM_BIN; TAVRIN_BENCH_IMPORT_MB (default 100).
/* global document, window */
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchSignedInBrowser, startInterface } from '../support/bench-browser.mjs';
import { writeBenchExport } from '../support/bench-export.mjs';
import { startService } from '../support/service.mjs';

const MEGABYTES = Math.max(1, Number.parseInt(process.env.TAVRIN_BENCH_IMPORT_MB ?? '100', 10));

// In the page: watches long tasks and frame gaps until the dialog shows its outcome.
async function watchImport() {
  const watch = window.tavrinWatchFrames();
  const started = performance.now();
  const outcome = await new Promise((resolve) => {
    const check = () => {
      const result = document.querySelector('.import-result-counts');
      const error = document.querySelector('.import-error');
      if (result) resolve(result.textContent);
      else if (error) resolve(`failed: ${error.textContent}`);
      else if (performance.now() - started > 600000) resolve('no outcome within 10 minutes');
      else setTimeout(check, 50);
    };
    check();
  });
  const { tasks, longest } = await watch.stop();
  return { ms: performance.now() - started, longest, tasks, outcome };
}

const folder = mkdtempSync(path.join(tmpdir(), 'tavrin-import-bench-'));
process.stdout.write(`# making an export of ${MEGABYTES} MB of conversations… `);
const zipPath = writeBenchExport(folder, MEGABYTES);
console.log(`${(statSync(zipPath).size / 1e6).toFixed(1)} MB zip`);

const service = await startService({ port: 3847, testControls: true, paceMs: 0 });
const web = await startInterface();
const profileDir = path.join(folder, 'profile');
let browser;
try {
  const signedIn = await service.control('sign-in', { email: 'import-bench@example.com' });
  let page;
  ({ browser, page } = await launchSignedInBrowser({
    profileDir,
    origin: web.origin,
    tokens: signedIn,
    viewport: { width: 1000, height: 800 },
  }));
  await page.goto(`${web.origin}/`);
  await page.getByRole('button', { name: 'Import history' }).click();
  const watching = page.evaluate(watchImport);
  await page.locator('[data-testid="import-file"]').setInputFiles(zipPath);
  const result = await watching;
  const fmt = (v) => v.toFixed(0);
  console.log(`\nImporting a ${MEGABYTES} MB export in Chromium\n`);
  console.log(`| outcome | ${result.outcome} |`);
  console.log(`| whole import (ms) | ${fmt(result.ms)} |`);
  console.log(`| longest task on the page's thread (ms) | ${fmt(Math.max(0, ...result.tasks))} |`);
  console.log(`| long tasks (over 50 ms) | ${result.tasks.length} |`);
  console.log(`| longest gap between frames (ms) | ${fmt(result.longest)} |`);
} finally {
  await browser?.close().catch(() => undefined);
  await web.stop();
  await service.stop();
  rmSync(folder, { recursive: true, force: true });
}
