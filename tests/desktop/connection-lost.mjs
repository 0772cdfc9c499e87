// The real `tavrin` window, started by WebKitWebDriver, while its `tavrin-service` stops and starts
// again: the host's HTTP facility reports the lost connection in its own words, and the page must show
// what browser mode shows for a network failure, both under a reply and on the start-up screen.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder); TAVRIN_SERVICE_BIN when not the test
// build's.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  App,
  COMPOSER,
  ENTER,
  buttonNamed,
  click,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  shows,
  type,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import { stepReport } from '../support/step-report.mjs';

const binary = env('TAVRIN_HOST_BIN');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-connection-lost'));
const { step, finish } = stepReport(shot);

const LOST = 'The response connection ended before completion was confirmed.';

// The host's HTTP facility admits the local service's own address only.
const service = await startService({ port: 3847, testControls: true });
let app = null;
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);

try {
  await step('a stored session opens the signed-in window', async () => {
    // The onboarding is marked done before the layout loads, so nothing of its finish is still under
    // way when the service goes.
    app = await launchSignedIn(binary, { service, email: 'offline@example.com' });
  });

  await step('a message sent with the service stopped names the lost connection', async () => {
    // Killed, not stopped: its data (the signed-in user) must still be there when it comes back.
    await service.kill();
    await type(app.session, COMPOSER, `hello there${ENTER}`);
    await waitUntil(app.session, shows(LOST), 'the lost-connection failure', 60000);
    assert.equal(await app.session.run(shows('Tavrin could not complete this reply.')), false);
    await shot('reply-connection-lost');
    await accessible('a reply cut off by the lost connection');
  });

  await step(
    'the start-up with the service stopped says the service is unavailable, and recovers',
    async () => {
      await app.quit();
      app = await App.launch(binary);
      await waitUntil(
        app.session,
        shows('The response provider is unavailable.'),
        'the start-up failure',
        60000,
      );
      await shot('startup-connection-lost');
      await accessible('start-up without the service');
      await service.restart();
      await click(app.session, buttonNamed('Retry'));
      await waitUntil(
        app.session,
        `return Boolean(document.querySelector('${COMPOSER}'));`,
        'the composer',
        60000,
      );
    },
  );
} finally {
  await app?.quit().catch(() => undefined);
  await service.stop().catch(() => undefined);
}

finish();
