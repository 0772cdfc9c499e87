// The update from the menu, end to end: the real `tavrin` installed in a folder of its own, a local
// release server offering the test build's newer program packed and signed by scripts/package-update
// with a key the real minisign makes here, the check from the real menu, the install with progress,
// the relaunch as the new version, and a tampered archive refused with nothing installed.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_NEXT_VERSION_BIN (the same program built as version 0.4.0),
// TAVRIN_ARTIFACTS, HOME (a fresh folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  buttonNamed,
  click,
  invokeHost,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  sleep,
  waitUntil,
} from '../support/desktop-app.mjs';
import { startService } from '../support/service.mjs';

const hostBinary = env('TAVRIN_HOST_BIN');
const nextBinary = env('TAVRIN_NEXT_VERSION_BIN');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-update'));
const NEXT = '0.4.0';

// ---------- the installed application, the keys and the release ----------

const work = join(tmpdir(), 'update-suite');
const installed = join(work, 'opt', 'tavrin');
const program = join(installed, 'tavrin');
mkdirSync(installed, { recursive: true });
copyFileSync(hostBinary, program);
execFileSync('chmod', ['755', program]);
const agent = join(dirname(hostBinary), 'tavrin-watch');
copyFileSync(agent, join(installed, 'tavrin-watch'));

const keys = join(work, 'keys');
mkdirSync(keys);
execFileSync('minisign', ['-G', '-W', '-p', join(keys, 'release.pub'), '-s', join(keys, 'release.key')]);

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const installedDigest = digest(program);

// ---------- the release server ----------

let documentBody = JSON.stringify({ version: '0.3.9', url: 'unused', signature: 'unused' });
const downloads = new Map(); // path -> bytes
const requests = [];
const server = createServer(async (request, response) => {
  requests.push({ path: request.url, accept: request.headers.accept });
  if (request.url === '/latest.json') {
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(documentBody);
    return;
  }
  const bytes = downloads.get(request.url);
  if (!bytes) {
    response.writeHead(404).end();
    return;
  }
  // Paced, so the dialog is seen downloading rather than only done.
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  const piece = Math.ceil(bytes.length / 40);
  for (let at = 0; at < bytes.length && !response.destroyed; at += piece) {
    response.write(bytes.subarray(at, at + piece));
    await sleep(100);
  }
  response.end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const releases = join(work, 'releases');
const archive = execFileSync(
  'scripts/package-update',
  [
    '--host',
    nextBinary,
    '--agent',
    agent,
    '--version',
    NEXT,
    '--out',
    releases,
    '--secret-key',
    join(keys, 'release.key'),
    '--base-url',
    base,
    '--notes',
    'The newer build',
  ],
  { encoding: 'utf8' },
).trim();
const release = JSON.parse(readFileSync(join(releases, 'latest.json'), 'utf8'));
const signed = readFileSync(archive);
const tampered = Buffer.from(signed);
tampered[Math.floor(tampered.length / 2)] ^= 0x01;
downloads.set(new URL(release.platforms['linux-x86_64-archive'].url).pathname, signed);
downloads.set('/tampered.tar.gz', tampered);
const tamperedRelease = JSON.parse(JSON.stringify(release));
tamperedRelease.platforms['linux-x86_64-archive'].url = `${base}/tampered.tar.gz`;

// The app reads the release document's address and the key from here (test builds only).
process.env.TAVRIN_TEST_UPDATE_MANIFEST_URL = `${base}/latest.json`;
process.env.TAVRIN_TEST_UPDATE_PUBLIC_KEY = readFileSync(join(keys, 'release.pub')).toString('base64');

// ---------- a signed-in window ----------

const service = await startService({ port: 3847, testControls: true });

let app = null;
const results = [];
async function step(name, body) {
  await body();
  results.push(name);
  console.log(`ok - ${name}`);
}

const DIALOG = '.update-dialog';
const dialogText = `const d = document.querySelector('${DIALOG}');
  return d && { status: d.dataset.status, title: d.querySelector('h2')?.textContent,
    body: d.querySelector('p')?.textContent };`;
const invoke = (name, args) => invokeHost(app.session, name, args);

async function launch(options) {
  app = await launchSignedIn(program, options);
  assert.ok(app.pid, 'the app process was not found under the driver');
}

async function waitForDialog(status) {
  return waitUntil(
    app.session,
    `${dialogText.replace('return d &&', `return d?.dataset.status === '${status}' &&`)}`,
    `the ${status} dialog`,
    60000,
  );
}

// The File menu opened with the pointer and its first item, "Check for Updates…", chosen with the
// keyboard, as a user would.
async function checkFromMenu() {
  execFileSync('xdotool', ['mousemove', '18', '12', 'click', '1']);
  await sleep(600);
  execFileSync('xdotool', ['key', 'Down', 'Return']);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Processes whose program is `file`, found through /proc. */
function processesOf(file) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === file;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function nothingBesideTheInstall() {
  assert.deepEqual(readdirSync(dirname(installed)), ['tavrin']);
  assert.equal(digest(program), installedDigest, 'the running version is what is installed');
}

try {
  await step('the app starts signed in, with updates left to the user', async () => {
    // Nothing newer yet: the start-up check of this first run finds the running version.
    await launch({
      service,
      email: 'updates@tavrin.example',
      storage: { 'tavrin.updatePreference': 'manual' },
    });
    assert.deepEqual(await invoke('app:version'), { ok: '0.3.9' });
  });

  await step(
    'an update found at start-up is offered in the banner; a failed install leaves it offered',
    async () => {
      documentBody = JSON.stringify(tamperedRelease);
      await app.session.run('location.reload();');
      const banner = await waitUntil(
        app.session,
        'return document.querySelector(\'.update-banner[role="status"]\')?.textContent;',
        'the update banner',
        60000,
      );
      assert.ok(banner.startsWith(`Tavrin ${NEXT} is available.`), banner);
      await sleep(1500);
      await shot('banner');
      await click(app.session, `//div[contains(@class,'update-banner')]${buttonNamed('Update now')}`);
      await shot('banner-installing');
      // The tampered download is refused: the banner offers the update again, nothing is installed.
      for (let i = 0; i < 600 && !requests.some((r) => r.path === '/tampered.tar.gz'); i += 1)
        await sleep(100);
      await waitUntil(
        app.session,
        `const b = [...document.querySelectorAll('.update-banner button')];
       return b.length === 2 && b[0].textContent === 'Update now' && !b[0].disabled;`,
        'the banner offering the update again',
        60000,
      );
      assert.equal(requests.filter((r) => r.path === '/tampered.tar.gz').length, 1);
      nothingBesideTheInstall();
      await click(app.session, `//div[contains(@class,'update-banner')]${buttonNamed('Later')}`);
      await waitUntil(
        app.session,
        "return !document.querySelector('.update-banner');",
        'the banner to go',
        10000,
      );
      documentBody = JSON.stringify({ version: '0.3.9', url: 'unused', signature: 'unused' });
    },
  );

  await step('the menu check finds the version already running and says so', async () => {
    await checkFromMenu();
    const current = await waitForDialog('current');
    assert.equal(current.title, 'You\u2019re all good');
    assert.equal(
      current.body,
      'You\u2019re currently on Tavrin version 0.3.9, the latest available version.',
    );
    // The first overlay after the reload can take the window a moment longer to paint.
    await sleep(1500);
    await shot('current');
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('OK')}`);
  });

  await step('a tampered archive is offered, downloaded, refused, and nothing is installed', async () => {
    documentBody = JSON.stringify(tamperedRelease);
    await checkFromMenu();
    const available = await waitForDialog('available');
    assert.equal(available.title, 'A new version of Tavrin is ready');
    assert.equal(
      available.body,
      `You\u2019re currently on Tavrin version 0.3.9. Version ${NEXT} is available.`,
    );
    await shot('available');
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Install and Relaunch')}`);
    const refused = await waitForDialog('error');
    assert.equal(refused.title, 'Couldn\u2019t check for updates');
    assert.ok(refused.body.endsWith('The signature verification failed'), refused.body);
    await shot('tampered-refused');
    nothingBesideTheInstall();
    assert.ok(alive(app.pid), 'the running version keeps running');
    const fetched = requests.filter((r) => r.path === '/tampered.tar.gz');
    assert.equal(fetched.length, 2);
    assert.equal(fetched[0].accept, 'application/octet-stream');
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Cancel')}`);
  });

  let relaunched = null;
  await step(
    'the signed archive installs with progress and the app comes back as the new version',
    async () => {
      documentBody = JSON.stringify(release);
      await checkFromMenu();
      await waitForDialog('available');
      const oldPid = app.pid;
      const checksBefore = requests.filter((r) => r.path === '/latest.json').length;
      await click(
        app.session,
        `//div[contains(@class,'update-dialog')]${buttonNamed('Install and Relaunch')}`,
      );

      // Sample what the dialog says while the download runs, until the window goes away.
      const bodies = [];
      let shotTaken = false;
      while (alive(oldPid)) {
        const seen = await app.session.run(dialogText).catch(() => null);
        if (seen?.status === 'installing') {
          assert.equal(seen.title, 'Installing Tavrin update\u2026');
          if (bodies.at(-1) !== seen.body) bodies.push(seen.body);
          if (!shotTaken && /\u2014 [1-9]\d?%\.$/.test(seen.body)) {
            await shot('installing');
            shotTaken = true;
          }
        }
        if (seen?.status === 'error') assert.fail(`the install failed: ${seen.body}`);
        await sleep(100);
      }
      assert.ok(bodies.length > 0, 'the installing dialog was shown');
      const percentages = bodies
        .map((b) => /\u2014 (\d+)%\.$/.exec(b)?.[1])
        .filter(Boolean)
        .map(Number);
      assert.ok(percentages.length > 0, `a percentage was shown: ${JSON.stringify(bodies)}`);
      assert.deepEqual(
        [...percentages].sort((a, b) => a - b),
        percentages,
        'percentages only grow',
      );
      assert.ok(percentages.every((p) => p >= 0 && p <= 100));

      // The new program is in place, nothing else beside it, and it was started from there.
      assert.equal(digest(program), digest(nextBinary));
      assert.deepEqual(readdirSync(dirname(installed)), ['tavrin']);
      for (let i = 0; i < 300 && !processesOf(program).some((pid) => pid !== oldPid); i += 1)
        await sleep(100);
      const found = processesOf(program).filter((pid) => pid !== oldPid);
      assert.equal(found.length, 1, 'one new process runs the installed program');
      relaunched = found[0];
      // The relaunched app reached its root screen: it made its own start-up check.
      for (
        let i = 0;
        i < 600 && requests.filter((r) => r.path === '/latest.json').length === checksBefore;
        i += 1
      ) {
        await sleep(100);
      }
      assert.ok(
        requests.filter((r) => r.path === '/latest.json').length > checksBefore,
        'the relaunched app checked',
      );
      await sleep(1500);
      await shot('relaunched');
    },
  );

  await step('started again, the installed app is the new version and up to date', async () => {
    // The driver's session ended with the old process; stopping the driver is all that is left.
    await app.quit().catch(() => undefined);
    process.kill(relaunched, 'SIGTERM');
    for (let i = 0; i < 100 && alive(relaunched); i += 1) await sleep(100);
    await launch();
    assert.deepEqual(await invoke('app:version'), { ok: NEXT });
    await checkFromMenu();
    const current = await waitForDialog('current');
    assert.equal(
      current.body,
      `You\u2019re currently on Tavrin version ${NEXT}, the latest available version.`,
    );
    await shot('new-version-current');
  });
} finally {
  await app?.quit().catch(() => undefined);
  for (const pid of processesOf(program)) process.kill(pid, 'SIGKILL');
  server.close();
  await service.stop();
}

assert.ok(existsSync(program));
console.log(`${results.length} passed, 0 failed`);
// Whatever the relaunched app or a driver left open must not keep the suite waiting.
process.exit(0);
