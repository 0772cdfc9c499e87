// How much an import of a 100 MB export holds up the desktop window: the same generated export as
// import-main-thread.mjs (which measures Chromium) is chosen in the real window's import dialog, and the
// page's thread is watched until the result shows. WebKit reports no long tasks, so two stand-ins: the
// longest gap between frames, and the longest a 10 ms timer was kept waiting (a task blocking the thread
// holds every timer behind it). Reports only.
//
// Needs a display and the product's port 3847 to itself: scripts/bench runs it through
// tests/bench/in-desktop.sh inside tests/support/private-network. Env: TAVRIN_HOST_BIN,
// TAVRIN_SERVICE_BIN; TAVRIN_BENCH_IMPORT_MB (default 100).
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeBenchExport } from '../support/bench-export.mjs';
import { buttonNamed, click, launchSignedIn, type, waitUntil } from '../support/desktop-app.mjs';
import { startService } from '../support/service.mjs';

const MEGABYTES = Math.max(1, Number.parseInt(process.env.TAVRIN_BENCH_IMPORT_MB ?? '100', 10));
const host = process.env.TAVRIN_HOST_BIN;
if (!host) throw new Error('TAVRIN_HOST_BIN must name the built desktop app');

// In the page: frame gaps and timer lateness from now until the dialog shows its outcome.
const WATCH = `
  const probe = { longestGap: 0, longestLate: 0, started: performance.now(), outcome: null };
  window.__importBench = probe;
  let lastFrame = performance.now();
  const frame = (t) => {
    probe.longestGap = Math.max(probe.longestGap, t - lastFrame);
    lastFrame = t;
    if (!probe.outcome) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let due = performance.now() + 10;
  const timer = () => {
    const now = performance.now();
    probe.longestLate = Math.max(probe.longestLate, now - due);
    const result = document.querySelector('.import-result-counts');
    const error = document.querySelector('.import-error');
    if (result || error) {
      probe.outcome = result ? result.textContent : 'failed: ' + error.textContent;
      probe.ms = now - probe.started;
      return;
    }
    due = now + 10;
    setTimeout(timer, 10);
  };
  setTimeout(timer, 10);
  return true;`;

const folder = mkdtempSync(path.join(tmpdir(), 'tavrin-import-desktop-bench-'));
process.stdout.write(`# making an export of ${MEGABYTES} MB of conversations… `);
const zipPath = writeBenchExport(folder, MEGABYTES);
console.log(`${(statSync(zipPath).size / 1e6).toFixed(1)} MB zip`);

const service = await startService({ port: 3847, testControls: true, paceMs: 0 });
let app;
try {
  app = await launchSignedIn(host, { service, email: 'import-desktop-bench@example.com' });
  await click(app.session, buttonNamed('Import history'));
  await waitUntil(
    app.session,
    `return !!document.querySelector('[data-testid="import-file"]');`,
    'the dialog',
  );
  await app.session.run(WATCH);
  // The path goes to the file field as a user's choice in the file chooser would.
  await type(app.session, '[data-testid="import-file"]', zipPath);
  await waitUntil(app.session, 'return window.__importBench.outcome;', 'the outcome', 900000);
  const probe = await app.session.run('return window.__importBench;');
  const fmt = (v) => v.toFixed(0);
  console.log(`\nImporting a ${MEGABYTES} MB export in the desktop window\n`);
  console.log('| figure | value |');
  console.log('|---|---|');
  console.log(`| outcome | ${probe.outcome} |`);
  console.log(`| whole import (ms) | ${fmt(probe.ms)} |`);
  console.log(`| longest gap between frames (ms) | ${fmt(probe.longestGap)} |`);
  console.log(`| longest a 10 ms timer waited past its time (ms) | ${fmt(probe.longestLate)} |`);
} finally {
  await app?.quit();
  await service.stop();
  rmSync(folder, { recursive: true, force: true });
}
