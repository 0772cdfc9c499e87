// The update from the menu, end to end: the real `tavrin` installed in a folder of its own (the
// packer's own archive unpacked, with a user's file added), a local release server offering the test
// build's newer program packed and signed by scripts/package-update with a key the real minisign
// makes here, the check from the real menu, the install with progress, the relaunch as the new
// version with the user's file kept; a tampered archive, an offer whose version the signature does
// not name and a copy in a shared folder all refused with nothing installed or deleted; the Settings
// switch; and an install that does not bring the offered version, which is never tried again.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_NEXT_VERSION_BIN (the same program built as version 0.4.0),
// TAVRIN_ARTIFACTS, HOME (a fresh folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  App,
  buttonNamed,
  click,
  invokeHost,
  launchSignedIn,
  SIGN_IN_TITLE,
  requiredEnv as env,
  screenshotter,
  sleep,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';

const hostBinary = env('TAVRIN_HOST_BIN');
const nextBinary = env('TAVRIN_NEXT_VERSION_BIN');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-update'));
const NEXT = '0.4.0';
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);

// ---------- the installed application, the keys and the release ----------

const work = join(tmpdir(), 'update-suite');
const installed = join(work, 'opt', 'tavrin');
const program = join(installed, 'tavrin');
mkdirSync(installed, { recursive: true });
const agent = join(dirname(hostBinary), 'tavrin-watch');

const keys = join(work, 'keys');
mkdirSync(keys);
execFileSync('minisign', ['-G', '-W', '-p', join(keys, 'release.pub'), '-s', join(keys, 'release.key')]);

/** scripts/package-update for `binary` as `version`; the archive's path. */
function pack(binary, version, out, base) {
  const args = ['--host', binary, '--agent', agent, '--version', version, '--out', out];
  args.push('--secret-key', join(keys, 'release.key'), '--base-url', base);
  return execFileSync('scripts/package-update', args, { encoding: 'utf8' }).trim();
}

// Installed as a user would: the running version's own archive unpacked into a folder of its own,
// where the user then keeps a file of theirs.
execFileSync('tar', [
  '-xzf',
  pack(hostBinary, '0.3.9', join(work, 'current'), 'http://unused'),
  '-C',
  installed,
]);
writeFileSync(join(installed, 'my-notes.txt'), 'the user keeps this here');

// A copy in a folder shared with the user's other files: it must never update itself.
const sharedBin = join(work, 'home', 'bin');
const sharedProgram = join(sharedBin, 'tavrin');
mkdirSync(sharedBin, { recursive: true });
copyFileSync(hostBinary, sharedProgram);
execFileSync('chmod', ['755', sharedProgram]);
copyFileSync(agent, join(sharedBin, 'tavrin-watch'));
writeFileSync(join(sharedBin, 'notes.txt'), 'notes');
writeFileSync(join(sharedBin, 'backup.sh'), '#!/bin/sh\necho backup\n', { mode: 0o755 });

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const installedDigest = digest(program);

// ---------- the release server ----------

let documentBody = JSON.stringify({ version: '0.3.9', url: 'unused', signature: 'unused' });
const downloads = new Map(); // path -> bytes
const requests = [];
// While set, the release document's requests are taken and never answered.
let stallDocument = false;
const stalled = [];
const server = createServer(async (request, response) => {
  requests.push({ path: request.url, accept: request.headers.accept });
  if (request.url === '/latest.json' && stallDocument) {
    stalled.push(response);
    return;
  }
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
const archive = pack(nextBinary, NEXT, releases, base);
const release = JSON.parse(readFileSync(join(releases, 'latest.json'), 'utf8'));
const archivePath = new URL(release.platforms['linux-x86_64-archive'].url).pathname;
const signed = readFileSync(archive);
const tampered = Buffer.from(signed);
tampered[Math.floor(tampered.length / 2)] ^= 0x01;
downloads.set(new URL(release.platforms['linux-x86_64-archive'].url).pathname, signed);
downloads.set('/tampered.tar.gz', tampered);
const tamperedRelease = JSON.parse(JSON.stringify(release));
tamperedRelease.platforms['linux-x86_64-archive'].url = `${base}/tampered.tar.gz`;
// The genuine signed 0.4.0 offered as a much newer version: what a rollback looks like.
const claimedRelease = { ...JSON.parse(JSON.stringify(release)), version: '9.9.9' };
// A release signed as 0.5.0 whose program is still 0.4.0: installs, yet never becomes 0.5.0.
const unchanged = pack(nextBinary, '0.5.0', join(work, 'unchanged'), `${base}/unchanged`);
downloads.set('/unchanged/tavrin-0.5.0-linux-x86_64.tar.gz', readFileSync(unchanged));
const unchangedRelease = JSON.parse(readFileSync(join(work, 'unchanged', 'latest.json'), 'utf8'));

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
  assert.equal(readFileSync(join(installed, 'my-notes.txt'), 'utf8'), 'the user keeps this here');
}

const fetchesOf = (path) => requests.filter((r) => r.path === path).length;
const couldNotReach = 'We couldn\u2019t reach the update service';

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

  await step('quitting during a check the server never answers ends the app at once', async () => {
    stallDocument = true;
    const asked = fetchesOf('/latest.json');
    await checkFromMenu();
    await waitForDialog('checking');
    for (let i = 0; i < 100 && fetchesOf('/latest.json') === asked; i += 1) await sleep(100);
    assert.ok(fetchesOf('/latest.json') > asked, 'the check reached the server');
    const pid = app.pid;
    // Ctrl+Q as a user presses it; with no window manager the keyboard follows the pointer.
    execFileSync('xdotool', ['mousemove', '530', '300']);
    const closed = Date.now();
    execFileSync('xdotool', ['key', 'ctrl+q']);
    while (alive(pid) && Date.now() - closed < 30000) await sleep(20);
    const took = Date.now() - closed;
    assert.ok(!alive(pid), 'the app ended');
    // Without cancelling, the check's own time limit (tens of seconds) kept the process alive. The
    // window itself gives the page's last requests one second after it closes; the update's work may
    // add no more than a second to that.
    assert.ok(took < 2000, `the app took ${took} ms to end`);
    await app.quit();
    stallDocument = false;
    for (const response of stalled.splice(0)) response.destroy();
    await launch({ storage: { 'tavrin.updatePreference': 'manual' } });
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
      await accessible('the update banner');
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
    await accessible('the up-to-date dialog');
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
    await accessible('the update dialog');
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Install and Relaunch')}`);
    const refused = await waitForDialog('error');
    assert.equal(refused.title, 'Couldn\u2019t install the update');
    assert.ok(refused.body.endsWith('The signature verification failed'), refused.body);
    assert.ok(!refused.body.includes(couldNotReach), 'the service was reached');
    await shot('tampered-refused');
    await accessible('the refused update');
    nothingBesideTheInstall();
    assert.ok(alive(app.pid), 'the running version keeps running');
    const fetched = requests.filter((r) => r.path === '/tampered.tar.gz');
    assert.equal(fetched.length, 2);
    assert.equal(fetched[0].accept, 'application/octet-stream');
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Cancel')}`);
  });

  await step('a signed older release offered as a newer version is refused before its download', async () => {
    documentBody = JSON.stringify(claimedRelease);
    const before = fetchesOf(archivePath);
    await checkFromMenu();
    const available = await waitForDialog('available');
    assert.ok(available.body.endsWith('Version 9.9.9 is available.'), available.body);
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Install and Relaunch')}`);
    const refused = await waitForDialog('error');
    assert.equal(refused.title, 'Couldn\u2019t install the update');
    assert.ok(
      refused.body.endsWith(
        'The update was refused: the release offers version 9.9.9 for linux-x86_64, but its signature ' +
          `is for \u201ctavrin ${NEXT} linux-x86_64\u201d.`,
      ),
      refused.body,
    );
    await shot('claimed-version-refused');
    assert.equal(fetchesOf(archivePath), before, 'not one byte of the payload was fetched');
    nothingBesideTheInstall();
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Cancel')}`);
  });

  await step(
    'on the sign-in screen the menu checks; a copy in a shared folder refuses, deleting nothing',
    async () => {
      await app.quit();
      rmSync(join(env('HOME'), '.tavrin', 'session.json'), { force: true });
      documentBody = JSON.stringify(release);
      app = await App.launch(sharedProgram);
      await waitUntil(
        app.session,
        `return document.body.textContent.includes(${JSON.stringify(SIGN_IN_TITLE)});`,
        'the sign-in screen',
        60000,
      );
      await sleep(1500);
      await checkFromMenu();
      const available = await waitForDialog('available');
      assert.ok(available.body.endsWith(`Version ${NEXT} is available.`), available.body);
      await shot('sign-in-screen-available');
      const before = fetchesOf(archivePath);
      await click(
        app.session,
        `//div[contains(@class,'update-dialog')]${buttonNamed('Install and Relaunch')}`,
      );
      const refused = await waitForDialog('error');
      assert.equal(refused.title, 'Couldn\u2019t install the update');
      assert.ok(refused.body.includes('This copy of Tavrin can\u2019t update itself'), refused.body);
      assert.ok(!refused.body.includes(couldNotReach), refused.body);
      await shot('shared-folder-refused');
      assert.deepEqual(readdirSync(sharedBin).sort(), ['backup.sh', 'notes.txt', 'tavrin', 'tavrin-watch']);
      assert.equal(readFileSync(join(sharedBin, 'notes.txt'), 'utf8'), 'notes');
      assert.equal(digest(sharedProgram), digest(hostBinary));
      assert.equal(fetchesOf(archivePath), before, 'nothing was downloaded');
      await app.quit();
      await launch({
        service,
        email: 'updates@tavrin.example',
        storage: { 'tavrin.updatePreference': 'manual' },
      });
    },
  );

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

      // The new program is in place, the user's file kept, nothing else beside it, and it was
      // started from there.
      assert.equal(digest(program), digest(nextBinary));
      assert.deepEqual(readdirSync(dirname(installed)), ['tavrin']);
      assert.deepEqual(readdirSync(installed).sort(), [
        '.tavrin-files',
        'my-notes.txt',
        'tavrin',
        'tavrin-watch',
      ]);
      assert.equal(readFileSync(join(installed, 'my-notes.txt'), 'utf8'), 'the user keeps this here');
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
    await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('OK')}`);
  });

  await step('the Settings switch turns automatic installs off and on', async () => {
    await invoke('test:menu-event', { id: 'open-settings' });
    await click(app.session, '#settings-tab-account');
    const toggle = '[role="switch"][aria-label="Install updates automatically"]';
    const read = () =>
      app.session.run(`return [document.querySelector('${toggle}')?.getAttribute('aria-checked'),
        localStorage.getItem('tavrin.updatePreference')];`);
    await waitUntil(app.session, `return document.querySelector('${toggle}');`, 'the switch');
    // The switch shows what is stored; it is brought to off first.
    const [shown, stored] = await read();
    assert.equal(shown, stored === 'manual' ? 'false' : 'true');
    if (shown === 'true') await click(app.session, toggle);
    assert.deepEqual(await read(), ['false', 'manual']);
    await click(app.session, toggle);
    assert.deepEqual(await read(), ['true', null]);
    await shot('settings-switch-on');
    await click(app.session, toggle);
    assert.deepEqual(await read(), ['false', 'manual']);
    await click(app.session, toggle);
    assert.deepEqual(await read(), ['true', null]);
  });

  await step(
    'an install that does not bring the offered version is said once and never repeated',
    async () => {
      // Automatic installs are on (the switch above). The next start finds a release signed as 0.5.0
      // whose program is still this version: it installs it at once and relaunches as 0.4.0.
      documentBody = JSON.stringify(unchangedRelease);
      const unchangedPath = '/unchanged/tavrin-0.5.0-linux-x86_64.tar.gz';
      const oldPid = app.pid;
      await app.session.run('location.reload();').catch(() => undefined);
      for (let i = 0; i < 900 && alive(oldPid); i += 1) await sleep(100);
      assert.ok(!alive(oldPid), 'the automatic install relaunched the app');
      await app.quit().catch(() => undefined);
      for (let i = 0; i < 300 && processesOf(program).length === 0; i += 1) await sleep(100);
      const checksAfterRelaunch = fetchesOf('/latest.json');
      for (let i = 0; i < 600 && fetchesOf('/latest.json') === checksAfterRelaunch; i += 1) await sleep(100);
      await sleep(3000);
      await shot('did-not-take');
      // Long enough for several rounds of a download-and-relaunch loop, had there been one.
      await sleep(15000);
      assert.equal(fetchesOf(unchangedPath), 1, 'downloaded once, never again');
      const running = processesOf(program);
      assert.equal(running.length, 1, 'one process, not a chain of relaunches');
      relaunched = running[0];
      assert.deepEqual(readdirSync(dirname(installed)), ['tavrin']);
      assert.equal(readFileSync(join(installed, 'my-notes.txt'), 'utf8'), 'the user keeps this here');
    },
  );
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
