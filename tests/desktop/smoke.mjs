// Drives the real desktop host through WebKitWebDriver: the page comes from the content table, a
// command travels through the real bridge, a menu item reaches the page as its event, and the
// window is captured for the artifacts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeHost } from '../support/desktop-app.mjs';
import { Session, startDriver } from '../support/webdriver.mjs';

const binary = process.env.TAVRIN_HOST_BIN;
const artifacts = process.env.TAVRIN_ARTIFACTS;
const home = process.env.HOME;
assert.ok(binary && artifacts && home, 'TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS and HOME are required');

const checks = [];
async function check(name, body) {
  await body();
  checks.push(name);
  console.log(`ok - ${name}`);
}

const driver = await startDriver();
let session;
try {
  // --automation lets the host accept the driver's session; WebKitWebDriver does not add it itself.
  session = await Session.create(driver.base, binary, ['--automation']);
  const invoke = (name, args) => invokeHost(session, name, args);

  await check('index.html is served from the content table', async () => {
    assert.equal(await session.url(), 'tavrin://localhost/index.html');
    assert.equal(await session.run('return document.title;'), 'Tavrin');
    assert.equal(
      await session.run('return document.documentElement.lang + " " + document.documentElement.className;'),
      'en dark',
    );
    // The module script ran: the interface layer rendered into #root.
    await session.waitFor(
      "return document.getElementById('root').childElementCount > 0;",
      'the interface to render',
    );
  });

  await check('a command answers through the real bridge', async () => {
    assert.equal(await session.run('return typeof window.__TAVRIN_HOST__.invoke;'), 'function');
    assert.deepEqual(await invoke('read_auth_token'), {
      error:
        `Failed to read auth token from ${home}/.tavrin/auth-token or ${home}/.ostrel/auth-token: ` +
        'No such file or directory (os error 2)',
    });
    assert.deepEqual(await invoke('app:version'), { ok: '0.3.9' });
  });

  await check('the channel refuses a name with a trailing blank before any command runs', async () => {
    assert.deepEqual(await invoke('read_session ', {}), { error: 'Unknown host command: read_session ' });
  });

  await check('a message from a subframe is refused', async () => {
    // The frame's own channel, used directly: the bridge script (and its key) is the main frame's alone.
    const answer = await session.runAsync(`
      const frame = document.createElement('iframe');
      document.body.append(frame);
      try {
        const channel = frame.contentWindow.webkit?.messageHandlers?.tavrin;
        if (!channel) return 'no channel in the subframe';
        return JSON.parse(await channel.postMessage(JSON.stringify({ name: 'app:version', args: null })));
      } finally {
        frame.remove();
      }`);
    assert.deepEqual(answer, { error: "Host requests are answered for the application's own page only" });
  });

  await check('the HTTP facility refuses an address outside the allowlist', async () => {
    const answer = await invoke('http:fetch', {
      requestId: 'smoke-1',
      method: 'GET',
      url: 'http://127.0.0.1:3848/health',
      headers: [],
      body: null,
    });
    assert.deepEqual(answer, {
      error: 'Request refused: address not permitted (http://127.0.0.1:3848/health)',
    });
  });

  await check('the menu bar is built as the application menu', async () => {
    const { ok: rows } = await invoke('test:menu');
    assert.deepEqual(rows, [
      'File/Check for Updates\u2026',
      'File/---',
      'File/About Tavrin',
      'File/Quit',
      'Edit/Undo',
      'Edit/Redo',
      'Edit/---',
      'Edit/Cut',
      'Edit/Copy',
      'Edit/Paste',
      'Edit/Select All',
      'Chat/New Chat',
      'Chat/Search Conversations…',
      'Chat/Toggle Sidebar',
      'Chat/---',
      'Chat/Settings…',
      'Chat/Keyboard Shortcuts',
      'Window/Minimize',
      'Window/Zoom',
      'Help/About Tavrin',
    ]);
  });

  await check(
    '"Check for Updates…" reveals the hidden window and reaches the page as its event',
    async () => {
      assert.deepEqual(await invoke('test:hide-window'), { ok: null });
      await session.waitFor("return document.visibilityState === 'hidden';", 'the window to hide');
      await session.run(`window.__smokeEvents = [];
      window.addEventListener('tavrin-host-event', (e) => window.__smokeEvents.push(e.detail));`);
      assert.deepEqual(await invoke('test:activate-menu', { id: 'check-for-updates' }), { ok: null });
      const events = await session.waitFor(
        'return window.__smokeEvents.length > 0 && window.__smokeEvents;',
        'the event',
      );
      assert.deepEqual(events, [{ event: 'app-menu:check-for-updates', payload: null }]);
      await session.waitFor("return document.visibilityState === 'visible';", 'the window to show again');
    },
  );

  await check('the window is captured', async () => {
    // Once the interface has drawn something (the start-up sequence may first wait for the service).
    await session.waitFor('return document.body.innerText.trim().length > 0;', 'visible text', 300);
    writeFileSync(
      join(artifacts, 'desktop-smoke-page.png'),
      Buffer.from(await session.screenshot(), 'base64'),
    );
    execFileSync('import', ['-window', 'root', join(artifacts, 'desktop-smoke-window.png')]);
    // The About box, opened through its menu item, then closed again.
    assert.deepEqual(await invoke('test:activate-menu', { id: 'about' }), { ok: null });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    execFileSync('import', ['-window', 'root', join(artifacts, 'desktop-smoke-about.png')]);
    execFileSync('xdotool', ['key', 'Escape']);
    // Last, the File menu opened the way a user would.
    execFileSync('xdotool', ['mousemove', '18', '12', 'click', '1']);
    await new Promise((resolve) => setTimeout(resolve, 500));
    execFileSync('import', ['-window', 'root', join(artifacts, 'desktop-smoke-menu.png')]);
    execFileSync('xdotool', ['key', 'Escape']);
  });

  await check('the legal pages come from the content table too', async () => {
    for (const [path, title] of [
      ['/terms', 'Terms of Service · Tavrin'],
      ['/privacy.html', 'Privacy Policy · Tavrin'],
    ]) {
      await session.call('POST', '/url', { url: `tavrin://localhost${path}` });
      assert.equal(await session.run('return document.title;'), title);
      assert.equal(await session.run('return document.querySelector(\'a[href="/"]\') !== null;'), true);
    }
  });

  await check('localStorage survives a restart', async () => {
    await session.run("localStorage.setItem('smoke.persisted', 'kept');");
    // Ending the session ends the host; WebKitWebDriver answers "no such window" as it goes.
    await session.close().catch(() => undefined);
    session = undefined;
    session = await Session.create(driver.base, binary, ['--automation']);
    await session.waitFor("return document.readyState === 'complete';", 'the page to load');
    assert.equal(await session.run("return localStorage.getItem('smoke.persisted');"), 'kept');
  });
} finally {
  if (session) await session.close().catch(() => undefined);
  driver.child.kill();
}
console.log(`${checks.length} passed, 0 failed`);
