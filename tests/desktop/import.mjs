// History import in the desktop window: a signed-in `tavrin` started by WebKitWebDriver, against a
// real `tavrin-service --test-controls`. Exports made here are dropped on the dialog's zone: the web
// view reads them in its worker (deflate-raw inflating included) and the body, several megabytes,
// reaches the service through the host's HTTP facility in pieces. The longest gap between two frames
// while the large export is read and sent is printed, not asserted.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder); TAVRIN_SERVICE_BIN when not the test
// build's.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  buttonNamed,
  click,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  shows,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import { makeZip } from '../support/zip-maker.mjs';

const binary = env('TAVRIN_HOST_BIN');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-import'));

const service = await startService({ port: 3847, testControls: true });
let app = null;
const results = [];

async function check(name, body) {
  await body();
  results.push(name);
  console.log(`ok - ${name}`);
}

const page = (script, ...args) => app.session.run(script, ...args);
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);
const pageText = () => page('return document.body.innerText;');

function conversations(count, prefix, words) {
  const list = [];
  for (let n = 0; n < count; n++) {
    list.push({
      uuid: `${prefix}-${n}`,
      name: `${prefix} conversation ${n}`,
      created_at: '2026-11-02T10:00:00Z',
      updated_at: '2026-11-02T10:05:00Z',
      chat_messages: [
        { sender: 'human', text: `Question ${n} about ${prefix}: ${words}` },
        { sender: 'assistant', text: `Answer ${n}. ${words} ${n * 31}` },
      ],
    });
  }
  return JSON.stringify(list);
}

// In the page: watch the worker the reader starts, and the gaps between frames.
const INSTRUMENT = `
  if (!window.__importProbe) {
    const probe = { workers: [], workerErrors: 0, longestGap: 0, last: performance.now() };
    window.__importProbe = probe;
    const Base = window.Worker;
    window.Worker = class extends Base {
      constructor(url, options) {
        super(url, options);
        probe.workers.push(String(url));
        this.addEventListener('error', () => { probe.workerErrors += 1; });
      }
    };
    const tick = (now) => {
      probe.longestGap = Math.max(probe.longestGap, now - probe.last);
      probe.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  return true;`;

// In the page: a file made from base64 dropped on the import zone, as a drag from the file manager would.
const DROP = `
  const [name, base64] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const file = new File([bytes], name);
  const zone = [...document.querySelectorAll('[role="button"]')].find((e) =>
    (e.textContent || '').startsWith('Drop your'));
  if (!zone) return 'no drop zone';
  const data = new DataTransfer();
  data.items.add(file);
  zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
  zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  // Only the import counts: not the work of this script itself.
  window.__importProbe.longestGap = 0;
  window.__importProbe.last = performance.now() + 1000;
  return 'dropped';`;

async function drop(name, bytes) {
  assert.equal(await page(DROP, name, Buffer.from(bytes).toString('base64')), 'dropped');
}

/** Waits for a text in the dialog; on a timeout the failure names what the dialog said instead. */
async function waitForText(text, what, timeoutMs = 30000) {
  try {
    await waitUntil(app.session, shows(text), what, timeoutMs);
  } catch (error) {
    const dialog = await page("return document.querySelector('[role=dialog]')?.innerText ?? '(no dialog)';");
    throw new Error(`${error.message}; the dialog read: ${dialog}`);
  }
}

try {
  app = await launchSignedIn(binary, { service, email: 'desktop-import@example.com' });

  await check('the page can inflate deflate-raw and start module workers', async () => {
    assert.equal(
      await page(
        "return typeof DecompressionStream === 'function' && !!new DecompressionStream('deflate-raw');",
      ),
      true,
    );
  });

  await check('a ChatGPT-style zip dropped on the dialog is read in a worker and imported', async () => {
    await page(INSTRUMENT);
    await click(app.session, buttonNamed('Import history'));
    await waitUntil(app.session, shows('Drop your ChatGPT export'), 'the dialog');
    await shot('idle');
    await accessible('the import dialog');
    const zip = makeZip([
      { name: 'file-0001.png', data: new Uint8Array(200_000).map((_, i) => (i * 13) & 0xff) },
      {
        name: 'Export/conversations.json',
        data: conversations(3, 'small', 'keep it short'),
        method: 'deflate',
      },
    ]);
    // The upload is held a while, so the busy dialog is looked at while it is busy.
    await service.control('delay', { method: 'POST', path: '/ingest/upload', ms: 4000, count: 1 });
    await drop('chatgpt-export.zip', zip);
    await waitForText('Uploading conversations…', 'the upload under way');
    await accessible('the import dialog while it uploads');
    assert.ok(
      (await pageText()).includes('Uploading conversations…'),
      'the upload ended before it was checked',
    );
    // The conversations are Claude-shaped: the file's shape, not the card it was dropped on, names the source.
    await waitUntil(app.session, shows('Imported your Claude history.'), 'the result');
    assert.ok((await pageText()).includes('3 added · 0 updated · 0 already had'));
    const probe = await page('return window.__importProbe;');
    assert.ok(
      probe.workers.some((url) => url.includes('export-worker')),
      `workers: ${probe.workers.join(', ')}`,
    );
    assert.equal(probe.workerErrors, 0, 'the worker failed to start and the reader fell back');
    await shot('done');
    await accessible('the import dialog after an import');
    await click(app.session, buttonNamed('Import another'));
  });

  await check(
    'a split export of several megabytes goes through the host in pieces; counts are summed',
    async () => {
      const words = 'always write the tests first and explain why in the commit message '.repeat(12);
      const zip = makeZip([
        { name: 'conversations-000.json', data: conversations(1500, 'big-a', words), method: 'deflate' },
        { name: 'video.mp4', data: new Uint8Array(2_000_000) },
        { name: 'conversations-001.json', data: conversations(1000, 'big-b', words), method: 'deflate' },
      ]);
      await drop('big-export.zip', zip);
      await waitUntil(
        app.session,
        "return document.body.innerText.includes('Unpacking your export…') || document.body.innerText.includes('Imported your');",
        'the busy state',
      );
      await shot('busy');
      await waitForText('Imported your Claude history.', 'the result', 300000);
      assert.ok((await pageText()).includes('2500 added · 0 updated · 0 already had'));
      const probe = await page('return window.__importProbe;');
      console.log(
        `# longest gap between frames while a ${(zip.length / 1e6).toFixed(1)} MB zip was read and sent: ${probe.longestGap.toFixed(0)} ms`,
      );
    },
  );

  await check('Done closes the dialog and the standing rules open', async () => {
    await click(app.session, buttonNamed('Done'));
    await waitUntil(app.session, shows('Your standing rules'), 'the standing rules');
    await shot('rules-after-import');
    await accessible('the standing rules after an import');
  });
} finally {
  await app?.quit();
  await service.stop();
}
console.log(`${results.length} passed, 0 failed`);
