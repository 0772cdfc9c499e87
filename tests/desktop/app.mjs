// The desktop app end to end: the real `tavrin` window, started by WebKitWebDriver, against a real
// `tavrin-service --test-controls`. Sign-in goes through the system browser, played by the stand-in
// `xdg-open` first on PATH, into the app's loopback listener; then restart, chat, a kill in the middle
// of a reply, the menu's events, the HTTP facility and the end of the session.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder), TAVRIN_STANDIN_DIR and
// TAVRIN_STANDIN_EMAIL (shared with the stand-in browser); TAVRIN_SERVICE_BIN when not the test build's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  App,
  COMPOSER,
  SIGN_IN_TITLE,
  buttonNamed,
  click,
  requiredEnv as env,
  screenshotter,
  sendMessage,
  shows,
  sleep,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';

const binary = env('TAVRIN_HOST_BIN');
const home = env('HOME');
const standInDir = env('TAVRIN_STANDIN_DIR');
const email = env('TAVRIN_STANDIN_EMAIL');
const artifacts = join(env('TAVRIN_ARTIFACTS'), 'desktop-app');
const shot = screenshotter(artifacts);
const sessionFile = join(home, '.tavrin', 'session.json');

// The host's HTTP facility admits the local service's own address only. Replies stream one token every
// 120 ms, so a long reply is still running after the app has been killed and started again.
const service = await startService({ port: 3847, testControls: true, paceMs: 120 });
const serviceJson = (method, route, request) => service.json(method, route, request);
const control = (name, body) => service.control(name, body);

const CALLBACK_PAGE =
  '<!doctype html><meta charset="utf-8"><body style="font:16px system-ui;padding:3rem;text-align:center">' +
  "You're signed in. You can close this window and return to Tavrin.</body>";

let app = null;
const results = [];

async function launch() {
  app = await App.launch(binary);
  assert.ok(app.pid, 'the app process was not found under the driver');
  await waitUntil(app.session, "return document.getElementById('root')?.childElementCount > 0;", 'the page');
}

const page = (script, ...args) => app.session.run(script, ...args);
const storedSession = () => JSON.parse(readFileSync(sessionFile, 'utf8'));

// The state of the visible conversation, read in one go.
const CONVERSATION = `
  const users = [...document.querySelectorAll('.message-user')];
  const assistants = [...document.querySelectorAll('.message-assistant')];
  const box = document.querySelector('${COMPOSER}');
  const last = users[users.length - 1];
  const reply = assistants[assistants.length - 1];
  return {
    users: users.map((u) => u.innerText.trim()),
    assistants: assistants.length,
    reply: reply ? (reply.querySelector('.markdown')?.innerText ?? '') : '',
    badge: last?.querySelector('.delivery-badge')?.innerText ?? null,
    errors: document.querySelectorAll('.message-assistant .error-block').length,
    composerReady: Boolean(box && !box.disabled),
  };`;
const words = (text) => text.replace(/\s+/g, ' ').trim();

async function waitForReplyDone(timeoutMs = 90000) {
  return waitUntil(
    app.session,
    `const c = (() => { ${CONVERSATION} })(); return c.composerReady && c.badge === null && c.reply && c;`,
    'the reply to finish',
    timeoutMs,
  );
}

const send = (text) => sendMessage(app.session, text);

/** The assistant text of a conversation as the service stored it, and its user messages. */
async function storedConversation(threadId) {
  const { messages } = await serviceJson('GET', `/sessions/${threadId}`, {
    token: storedSession().accessToken,
  });
  return {
    users: messages.filter((m) => m.role === 'user').map((m) => m.content),
    replies: messages
      .filter((m) => m.role === 'assistant')
      .map((m) =>
        m.blocks
          .filter((b) => b.kind === 'text')
          .map((b) => b.content)
          .join(''),
      ),
  };
}

async function newestThread() {
  const { sessions } = await serviceJson('GET', '/sessions', { token: storedSession().accessToken });
  assert.ok(sessions.length > 0, 'the service lists no conversation');
  return sessions[0].threadId;
}

const steps = [];
const step = (name, run) => steps.push({ name, run });
// axe-core over the window as it is now; any violation fails the step.
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);

step('signs in from the sign-in screen through the browser and the loopback capture', async () => {
  await launch();
  await waitUntil(app.session, shows(SIGN_IN_TITLE), 'the sign-in screen');
  assert.equal(existsSync(sessionFile), false, 'a session file exists before signing in');
  await sleep(1500); // the first paint of a fresh window comes a little after the page is ready
  await shot('sign-in-screen');
  await accessible('the sign-in screen');
  // The first-run onboarding has suites of its own; this one goes straight to the chat.
  await page("localStorage.setItem('tavrin.onboarded', '1');");
  await click(app.session, buttonNamed('Sign in'));
  await waitUntil(
    app.session,
    `return document.querySelector('${COMPOSER}');`,
    'the signed-in layout',
    60000,
  );
  await shot('signed-in');
  await accessible('the signed-in layout');

  // The stand-in browser went the whole way: form, redirect to the listener, the listener's page.
  const log = readFileSync(join(standInDir, 'xdg-open.log'), 'utf8');
  assert.match(log, /^open http:\/\/127\.0\.0\.1:3847\/auth\/sign-in\?/m);
  assert.match(log, /^redirect http:\/\/localhost:4747\/callback\?code=[^&\s]+&state=[0-9a-f-]{36}$/m);
  assert.match(log, /^callback answered$/m);
  assert.equal(readFileSync(join(standInDir, 'callback-page.html'), 'utf8'), CALLBACK_PAGE);
  for (const name of ['sign-in-page.html', 'callback-page.html']) {
    copyFileSync(join(standInDir, name), join(artifacts, `browser-${name}`));
  }

  // The session file holds the exchanged record, readable by its owner only.
  const stored = storedSession();
  assert.deepEqual(Object.keys(stored).sort(), ['accessToken', 'obtainedAt', 'refreshToken', 'user']);
  assert.equal(stored.user.email, email);
  assert.match(stored.obtainedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(statSync(sessionFile).mode & 0o077, 0, 'the session file is readable by others');
  const me = await serviceJson('GET', '/me', { token: stored.accessToken });
  assert.equal(me.user.email, email);
  assert.equal(me.user.id, stored.user.id);
});

step('a restarted app lands signed in with the stored session', async () => {
  const before = storedSession();
  await app.quit();
  await launch();
  await waitUntil(
    app.session,
    `return document.querySelector('${COMPOSER}');`,
    'the signed-in layout',
    60000,
  );
  assert.equal(await page(shows(SIGN_IN_TITLE)), false);
  // Nothing needed refreshing: the same record is still stored.
  assert.equal(storedSession().accessToken, before.accessToken);
  await shot('restarted-signed-in');
});

step('a sent message is answered and the reply streams in', async () => {
  const message = 'Hello from the desktop app';
  await send(message);
  // Seen while streaming: a partial reply that later grows into the whole one.
  const partial = await waitUntil(
    app.session,
    `const c = (() => { ${CONVERSATION} })(); return c.reply.length > 0 && c.badge !== null && c.reply;`,
    'the reply to start streaming',
    60000,
  );
  await shot('reply-streaming');
  const done = await waitForReplyDone();
  await shot('reply-done');
  await accessible('a finished reply');
  assert.ok(done.reply.length > partial.length, 'the reply did not grow after it started');
  assert.ok(words(done.reply).startsWith(words(partial)), 'the streamed start is not the start of the reply');
  assert.deepEqual(done.users, [message]);
  assert.equal(done.errors, 0);

  const stored = await storedConversation(await newestThread());
  assert.deepEqual(stored.users, [message]);
  assert.deepEqual(stored.replies.map(words), [words(done.reply)]);
});

step('an app killed in the middle of a reply reopens the conversation and finishes it once', async () => {
  const message = 'Tell me a long story about memory';
  await send(message);
  await waitUntil(
    app.session,
    `const c = (() => { ${CONVERSATION} })(); return c.users.length === 2 && c.reply.length > 120;`,
    'the long reply to be under way',
    60000,
  );
  await shot('long-reply-under-way');
  await app.kill();
  const threadId = await newestThread();
  const { runs } = await serviceJson('GET', '/runs?limit=10', { token: storedSession().accessToken });
  const run = runs.find((r) => r.threadId === threadId);
  assert.equal(run.state, 'running', 'the reply had already finished when the app was killed');

  await launch();
  // No click: start-up itself reopens the conversation whose reply is still running.
  await waitUntil(
    app.session,
    `return [...document.querySelectorAll('.message-user')].some((u) => u.innerText.trim().startsWith(${JSON.stringify(message)}));`,
    'the conversation to reopen',
    60000,
  );
  await shot('reopened-after-kill');
  // Still running now, so what follows is the reply streaming into the reopened conversation.
  const reopened = await serviceJson('GET', '/runs?limit=10', { token: storedSession().accessToken });
  assert.equal(
    reopened.runs.find((r) => r.id === run.id).state,
    'running',
    'the reply ended before the app came back',
  );
  const done = await waitForReplyDone(120000);
  await shot('reply-finished-after-kill');
  assert.equal(done.errors, 0, 'the reply ended in a failure');
  assert.deepEqual(done.users, ['Hello from the desktop app', message]);

  // Nothing repeated or lost: the screen shows exactly what the service stored, one run per message.
  const stored = await storedConversation(threadId);
  assert.deepEqual(stored.users, ['Hello from the desktop app', message]);
  assert.equal(stored.replies.length, 2);
  assert.equal(words(done.reply), words(stored.replies[1]));
  const after = await serviceJson('GET', '/runs?limit=10', { token: storedSession().accessToken });
  assert.equal(after.runs.filter((r) => r.threadId === threadId).length, 2, 'a message was sent twice');
});

step('"Check for Updates…" from the real menu and the settings event reach the page', async () => {
  await page(`window.__appEvents = [];
    window.addEventListener('tavrin-host-event', (e) => window.__appEvents.push(e.detail));`);
  // The File menu opened with the pointer and its first item chosen with the keyboard, as a user would.
  execFileSync('xdotool', ['mousemove', '18', '12', 'click', '1']);
  await sleep(600);
  await shot('file-menu-open');
  execFileSync('xdotool', ['key', 'Down', 'Return']);
  const events = await waitUntil(
    app.session,
    'return window.__appEvents.length > 0 && window.__appEvents;',
    'the menu event',
    10000,
  );
  assert.deepEqual(events, [{ event: 'app-menu:check-for-updates', payload: null }]);
  // This run names no release document, so the check ends in the update dialog's error state, which
  // says updates are not set up (not that a service could not be reached); its Cancel closes it
  // before the window is used again.
  await waitUntil(
    app.session,
    `const text = document.querySelector('.update-dialog[data-status="error"]')?.textContent ?? '';
     return text.includes("Couldn\u2019t check for updates") && text.includes('Updates are not set up in this build.')
       && !text.includes('reach the update service');`,
    'the update dialog',
    10000,
  );
  await click(app.session, `//div[contains(@class,'update-dialog')]${buttonNamed('Cancel')}`);
  await waitUntil(
    app.session,
    "return !document.querySelector('.update-dialog');",
    'the update dialog to close',
    10000,
  );

  // The settings id, delivered as a menu item carrying it would; an id differing in case sends nothing.
  await page(`window.__appEvents = [];`);
  await app.session.runAsync(`
    await window.__TAVRIN_HOST__.invoke('test:menu-event', { id: 'Open-Settings' });
    await window.__TAVRIN_HOST__.invoke('test:menu-event', { id: 'open-settings' });`);
  const settings = await waitUntil(
    app.session,
    'return window.__appEvents.length > 0 && window.__appEvents;',
    'the settings event',
    10000,
  );
  assert.deepEqual(settings, [{ event: 'app-menu:open-settings', payload: null }]);
  // The event opened the settings panel, which only its close button closes.
  await waitUntil(
    app.session,
    "return !!document.querySelector('.settings-panel');",
    'the settings panel',
    10000,
  );
  await click(app.session, buttonNamed('Close settings'));
  await waitUntil(
    app.session,
    "return !document.querySelector('.settings-panel');",
    'the settings panel to close',
    10000,
  );
  // The window is still the app's and still usable after the event.
  await waitUntil(app.session, `return !document.querySelector('${COMPOSER}')?.disabled;`, 'the composer');
  await shot('after-check-for-updates');
});

step("the page reaches the service through the host's HTTP facility, and a cancel ends a body", async () => {
  // A plain request: head and body through the facility.
  const health = await app.session.runAsync(`
    const host = window.__TAVRIN_HOST__;
    const head = await host.invoke('http:fetch', { requestId: 'app-health', method: 'GET',
      url: 'http://127.0.0.1:3847/health', headers: [], body: null });
    let text = '';
    for (;;) {
      const part = await host.invoke('http:read', { requestId: 'app-health' });
      text += atob(part.chunk);
      if (part.done) break;
    }
    return { status: head.status, text };`);
  assert.equal(health.status, 200, JSON.stringify(health));
  assert.equal(JSON.parse(health.text).ok, true);

  // A long reply's event stream, cancelled after its first chunk, while more is still coming.
  const token = storedSession().accessToken;
  const accepted = await serviceJson('POST', '/chat', {
    token,
    headers: { 'Idempotency-Key': 'desktop-cancel-check' },
    body: { message: 'Another long one, to be cancelled' },
  });
  const cancelled = await app.session.runAsync(
    `const [url, token] = arguments;
    const host = window.__TAVRIN_HOST__;
    const id = 'app-cancel';
    const head = await host.invoke('http:fetch', { requestId: id, method: 'GET', url,
      headers: [['authorization', 'Bearer ' + token]], body: null });
    const first = await host.invoke('http:read', { requestId: id });
    const outcome = (p) => p.then((v) => ({ ok: !v.done }), (e) => ({ error: e.message }));
    const pending = outcome(host.invoke('http:read', { requestId: id }));
    await host.invoke('http:cancel', { requestId: id });
    const during = await pending;
    const after = await outcome(host.invoke('http:read', { requestId: id }));
    return { status: head.status, firstBytes: atob(first.chunk).length, during, after };`,
    `http://127.0.0.1:3847/runs/${accepted.runId}/events?after_seq=0`,
    token,
  );
  assert.equal(cancelled.status, 200, JSON.stringify(cancelled));
  assert.ok(cancelled.firstBytes > 0, 'the stream sent nothing before the cancel');
  // The read in flight either had its chunk already or fails with the cancel; any later read fails.
  assert.ok(
    cancelled.during.ok || cancelled.during.error === 'Request cancelled',
    JSON.stringify(cancelled.during),
  );
  assert.deepEqual(cancelled.after, { error: 'Request cancelled' });
});

step('the menu bar follows the dark interface', async () => {
  // A strip of the menu bar right of its titles, where only its background shows.
  const luminance = Number(
    execFileSync('convert', ['x:root[120x6+520+4]', '-resize', '1x1!', '-format', '%[fx:luminance]', 'info:'])
      .toString()
      .trim(),
  );
  assert.ok(luminance < 0.35, `the menu bar is light (luminance ${luminance})`);
});

step('Ctrl with = - 0 zooms the interface in the real window', async () => {
  const zoomIs = (factor) =>
    `return document.documentElement.style.getPropertyValue('zoom') === ${JSON.stringify(factor)};`;
  // With no window manager, the keyboard follows the pointer: rest it on the conversation first.
  execFileSync('xdotool', ['mousemove', '530', '300', 'click', '1']);
  for (const [keys, factor] of [
    ['ctrl+equal', '1.1'],
    ['ctrl+equal', '1.2'],
    ['ctrl+minus', '1.1'],
    ['ctrl+0', ''],
    ['ctrl+minus', '0.9'],
    ['ctrl+0', ''],
  ]) {
    execFileSync('xdotool', ['key', keys]);
    await waitUntil(app.session, zoomIs(factor), `zoom ${factor || 1} after ${keys}`, 5000);
  }
});

step(
  'Ctrl+Q closes like the close button, and an open incognito chat never reaches the database',
  async () => {
    // Incognito threads are listed nowhere, so the service's own store is asked.
    const incognitoThreads = () =>
      Number(
        execFileSync('sqlite3', [
          join(service.dataDir, 'tavrin.db'),
          'SELECT count(*) FROM threads WHERE anonymous = 1;',
        ])
          .toString()
          .trim(),
      );
    // Incognito as the user's standing choice, so the next new chat starts in it.
    await serviceJson('PATCH', '/preferences', {
      token: storedSession().accessToken,
      body: { preferences: { anonymousMode: true } },
    });
    await click(app.session, buttonNamed('New chat'));
    await waitUntil(app.session, shows('Incognito chat'), 'the incognito banner');
    await send('Keep this between us');
    await waitForReplyDone();
    // The service keeps incognito conversations in memory only: not even a live one reaches its file.
    assert.equal(incognitoThreads(), 0, 'an incognito conversation was written to the database');

    // The keys go to the window the way a user presses them; the host's accelerator takes them.
    const pid = app.pid;
    // With no window manager, the keyboard follows the pointer: rest it on the conversation first.
    execFileSync('xdotool', ['mousemove', '530', '300', 'click', '1']);
    execFileSync('xdotool', ['key', 'ctrl+q']);
    for (let i = 0; i < 100 && existsSync(`/proc/${pid}`); i++) await sleep(100);
    assert.equal(existsSync(`/proc/${pid}`), false, 'the app is still running');
    assert.equal(incognitoThreads(), 0, 'the incognito conversation reached the database');
    await app.quit();
    app = null;
    await launch();
  },
);

step('a session the service no longer honours signs the app out and removes the session file', async () => {
  // Every access token expires and the refresh is refused: at its next start the app has no session
  // it can keep, signs out (which clears the stored record) and shows the sign-in screen.
  await app.quit();
  await control('expire-tokens');
  await control('fail', { path: '/auth/refresh', method: 'POST', status: 401, code: 'invalid_grant' });
  assert.equal(existsSync(sessionFile), true);
  await launch();
  await waitUntil(app.session, shows(SIGN_IN_TITLE), 'the sign-in screen', 60000);
  await waitUntil(app.session, 'return true;', 'the page');
  for (let i = 0; i < 50 && existsSync(sessionFile); i++) await sleep(100);
  assert.equal(existsSync(sessionFile), false, 'the session file is still there');
  await shot('signed-out');
  await accessible('the sign-in screen after signing out');
});

for (const { name, run } of steps) {
  if (results.some((r) => !r.ok)) {
    results.push({ name, ok: false, why: 'not run: an earlier step failed' });
    console.log(`not ok - ${name} # not run`);
    continue;
  }
  try {
    await run();
    results.push({ name, ok: true });
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(
      `not ok - ${name}\n  ${String(error.stack || error)
        .split('\n')
        .join('\n  ')}`,
    );
    const state = app ? await page(CONVERSATION).catch(() => 'no answer') : 'no app';
    console.log(`  conversation on screen: ${JSON.stringify(state)}`);
    try {
      await shot('failure');
    } catch {
      // the screen may be gone
    }
  }
}

if (app) await app.quit().catch(() => undefined);
await service.stop();
const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
