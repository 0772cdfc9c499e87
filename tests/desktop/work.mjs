// Builds, notifications and feedback in the desktop window: a signed-in `tavrin` started by
// WebKitWebDriver, against a real `tavrin-service --test-controls`. In this mode every request, the
// build's event stream and the notification stream included, goes through the host's HTTP facility.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder); TAVRIN_SERVICE_BIN when not the test
// build's.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  COMPOSER,
  buttonNamed,
  click,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  sendMessage,
  shows,
  type,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import { stepReport } from '../support/step-report.mjs';

const binary = env('TAVRIN_HOST_BIN');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-work'));
const { step: check, finish } = stepReport(shot);

const service = await startService({ port: 3847, testControls: true });
let app = null;

const page = (script, ...args) => app.session.run(script, ...args);
const until = (script, what, timeoutMs = 60000) => waitUntil(app.session, script, what, timeoutMs);

const send = (text) => sendMessage(app.session, text);
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);

const PILL = "return document.querySelector('.build-card .build-pill')?.innerText.trim() ?? null;";

try {
  await check('a stored session opens the signed-in window', async () => {
    app = await launchSignedIn(binary, { service, email: 'desktop-work@example.com' });
    await service.control('build-pace', { ms: 600 });
  });

  await check('a build is followed live to shipped under the step that started it', async () => {
    await send('Please build a dark mode toggle for the settings page');
    await until(`${PILL.replace('return ', 'const pill = ')} return pill === 'running';`, 'a running card');
    assert.equal(await page("return document.querySelectorAll('.step-block .build-card').length;"), 1);
    await shot('card-running');
    await accessible('a running build card');
    await until(`${PILL.replace('return ', 'const pill = ')} return pill === 'shipped';`, 'the card shipped');
    const card = await page(`
      const card = document.querySelector('.build-card');
      return { id: card.querySelector('.build-card-id')?.innerText, pr: card.querySelector('a.build-pr')?.innerText,
               text: card.innerText };`);
    assert.match(card.id, /^TAV-\d+$/);
    assert.equal(card.pr.trim(), `tavrin-local/sandbox#${card.id.slice(4)}`);
    assert.ok(card.text.includes('Steerer: approved'), card.text);
    await shot('card-shipped');
    await accessible('a shipped build card');
  });

  await check(
    'the build’s notification shows one toast and its report arrives in the conversation',
    async () => {
      await until(
        "return [...document.querySelectorAll('.toast-title')].some((t) => / shipped$/.test(t.innerText));",
        'the toast',
      );
      await until(
        "return [...document.querySelectorAll('.message-user')].some((m) => m.innerText.includes('The build you started just finished'));",
        'the proactive report',
      );
      await until(`return !document.querySelector('${COMPOSER}')?.disabled;`, 'the report to finish', 120000);
      assert.equal(
        await page("return document.querySelectorAll('.toast').length;"),
        1,
        'one toast per notification',
      );
      await shot('toast-and-report');
      await accessible('the toast and the build report');
    },
  );

  await check('the finished build’s agent thread opens', async () => {
    // The toast sits over the top of the conversation, where the card's button may be.
    await page("document.querySelectorAll('.toast button').forEach((b) => b.click()); return true;");
    await page("document.querySelector('.build-card .build-card-header').click(); return true;");
    await click(app.session, buttonNamed('View agent thread'));
    await until("return document.querySelectorAll('.agent-thread-entry').length > 0;", 'the agent thread');
    await shot('agent-thread');
    await accessible('the agent thread');
  });

  await check('feedback goes to the service', async () => {
    await page("document.querySelectorAll('.toast button').forEach((b) => b.click()); return true;");
    await click(app.session, buttonNamed('Send feedback'));
    await until("return !!document.querySelector('[role=dialog] textarea');", 'the feedback form');
    await type(app.session, '[role=dialog] textarea', '  The desktop build card is lovely  ');
    await click(app.session, "//div[@role='dialog']//button[@type='submit']");
    await until(shows('Thanks — we got it.'), 'the thanks');
    await shot('feedback-sent');
    await accessible('the report after feedback');
  });
} finally {
  await app?.quit().catch(() => undefined);
  await service.stop();
}
finish();
