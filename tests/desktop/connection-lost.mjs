// The real `tavrin` window, started by WebKitWebDriver, while its `tavrin-service` stops and starts
// again: the host's HTTP facility reports the lost connection in its own words, and the page must show
// what browser mode shows for a network failure, both under a reply and on the start-up screen.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder); TAVRIN_SERVICE_BIN when not the test
// build's.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  App,
  ENTER,
  buttonNamed,
  click,
  requiredEnv as env,
  screenshotter,
  type,
  waitUntil,
} from '../support/desktop-app.mjs';
import { startService } from '../support/service.mjs';

const binary = env('TAVRIN_HOST_BIN');
const home = env('HOME');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-connection-lost'));

const LOST = 'The response connection ended before completion was confirmed.';
const COMPOSER = 'textarea[aria-label="Message"]';

// The host's HTTP facility admits the local service's own address only.
const service = await startService({ port: 3847, testControls: true });
let app = null;
const results = [];

async function step(name, run) {
  try {
    await run();
    results.push(`ok - ${name}`);
  } catch (error) {
    results.push(
      `not ok - ${name}\n  ${String(error?.stack ?? error)
        .split('\n')
        .join('\n  ')}`,
    );
    await shot(`failed-${results.length}`).catch(() => undefined);
  }
}

const shows = (text) => `return document.body.innerText.includes(${JSON.stringify(text)});`;

try {
  await step('a stored session opens the signed-in window', async () => {
    const tokens = await service.control('sign-in', { email: 'offline@example.com' });
    mkdirSync(join(home, '.tavrin'), { recursive: true });
    writeFileSync(
      join(home, '.tavrin', 'session.json'),
      JSON.stringify({ ...tokens, ok: undefined, obtainedAt: new Date().toISOString() }),
    );
    app = await App.launch(binary);
    // A new account opens on the first-run onboarding, which has suites of its own: mark it done
    // before the layout loads, so nothing of its finish is still under way when the service goes.
    await waitUntil(
      app.session,
      "return document.getElementById('root')?.childElementCount > 0;",
      'the page',
    );
    await app.session.run("localStorage.setItem('tavrin.onboarded', '1'); location.reload(); return true;");
    await waitUntil(
      app.session,
      `return document.querySelector('${COMPOSER}')?.disabled === false;`,
      'the composer',
    );
  });

  await step('a message sent with the service stopped names the lost connection', async () => {
    // Killed, not stopped: its data (the signed-in user) must still be there when it comes back.
    await service.kill();
    await type(app.session, COMPOSER, `hello there${ENTER}`);
    await waitUntil(app.session, shows(LOST), 'the lost-connection failure', 60000);
    assert.equal(await app.session.run(shows('Tavrin could not complete this reply.')), false);
    await shot('reply-connection-lost');
  });

  await step('the start-up with the service stopped names the lost connection, and recovers', async () => {
    await app.quit();
    app = await App.launch(binary);
    await waitUntil(app.session, shows(LOST), 'the start-up failure', 60000);
    await shot('startup-connection-lost');
    await service.restart();
    await click(app.session, buttonNamed('Try again'));
    await waitUntil(
      app.session,
      `return Boolean(document.querySelector('${COMPOSER}'));`,
      'the composer',
      60000,
    );
  });
} finally {
  await app?.quit().catch(() => undefined);
  await service.stop().catch(() => undefined);
}

for (const line of results) console.log(line);
const failed = results.filter((line) => line.startsWith('not ok')).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
