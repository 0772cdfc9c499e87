// End to end in browser mode for notifications and feedback: notifications arrive as toasts (whole or
// by id), one without a conversation is marked read, one with a conversation is claimed and its report
// lands in that conversation without disturbing the one on screen, a notification that comes again after
// the stream was reopened shows no second toast; feedback is sent and a failure is shown in the form.
//
// Headless Chromium against the interface served by `tavrin --web` (or the built interface), talking to
// a real `tavrin-service --test-controls` on the port the browser-mode client uses (3847).
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS.
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document */
import { expectNoAxeViolations } from '../support/axe.mjs';
import { accountSuite, chatPage, expect } from '../support/browser-suite.mjs';

const EMAIL = 'notify-e2e@example.com';

const suite = accountSuite(EMAIL);
const { scenario } = suite;
// Every state worth a screenshot is also checked by axe-core.
const shots = async (name) => {
  await suite.shots(name);
  await expectNoAxeViolations(suite.page, name);
};
let chat = null;

const toasts = () => suite.page.locator('.toast');
const toastNamed = (title) => suite.page.locator('.toast', { hasText: title });
const notify = (notification) => suite.service.control('notify', { email: EMAIL, ...notification });
const listed = async () =>
  (await suite.service.json('GET', '/notifications', { token: suite.bearer })).notifications;
const feedbackDialog = () => suite.page.getByRole('dialog', { name: 'Send feedback' });

/** Waits until the service's record of a notification satisfies `check`. */
async function waitForRecord(id, check) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const record = (await listed()).find((entry) => entry.id === id);
    if (record && check(record)) return record;
    await suite.page.waitForTimeout(100);
  }
  throw new Error(`notification ${id} never reached the expected state`);
}

scenario(
  'shows notifications as toasts by kind, marks one without a conversation read, dismisses',
  async () => {
    await suite.signIn();
    const byId = await notify({
      kind: 'build_error',
      title: 'TAV-101 failed',
      body: 'Fix the login',
      delivery: 'id',
    });
    await toastNamed('TAV-101 failed').waitFor();
    await waitForRecord(byId.id, (record) => record.read === true);
    await notify({ kind: 'build_stalled', title: 'TAV-102 was interrupted' });
    await notify({ kind: 'build_done', title: 'TAV-103 shipped', body: 'Add dark mode' });
    await notify({ kind: 'digest', title: 'Weekly summary' });
    await toastNamed('Weekly summary').waitFor();
    const region = suite.page.getByRole('status').filter({ has: toasts().first() });
    expect((await region.getAttribute('aria-live')) === 'polite', 'the toasts are not a polite region');
    const icons = await toasts().evaluateAll((nodes) =>
      nodes.map(
        (node) =>
          /lucide-(triangle-alert|circle-pause|circle-check|bell)\b/.exec(
            node.querySelector('svg').getAttribute('class'),
          )?.[1],
      ),
    );
    expect(
      icons.join() === 'triangle-alert,circle-pause,circle-check,bell',
      `icons by kind: ${icons.join()}`,
    );
    await shots('01-toasts');
    await toastNamed('TAV-102 was interrupted').getByRole('button', { name: 'Dismiss notification' }).click();
    await toastNamed('TAV-102 was interrupted').waitFor({ state: 'detached' });
    expect((await toasts().count()) === 3, 'dismissing took more than its toast');
  },
);

scenario('shows a notification once when it comes again after the stream was reopened', async () => {
  await suite.service.control('fail', { path: '/notifications/*', method: 'POST', status: 500 });
  const repeated = await notify({ kind: 'build_done', title: 'TAV-104 shipped' });
  await toastNamed('TAV-104 shipped').waitFor();
  // Still unread, so the reopened stream hands it over again.
  expect(
    (await listed()).find((entry) => entry.id === repeated.id).read === false,
    'the read mark got through',
  );
  await suite.service.restart();
  const later = await notify({ kind: 'build_done', title: 'TAV-105 shipped' });
  await toastNamed('TAV-105 shipped').waitFor();
  await waitForRecord(later.id, (record) => record.read === true);
  expect((await toastNamed('TAV-104 shipped').count()) === 1, 'the repeated notification showed twice');
});

scenario(
  'claims a build notification and reports into its conversation, leaving the screen alone',
  async () => {
    await suite.page.getByRole('button', { name: 'Dismiss notification' }).first().waitFor();
    while ((await toasts().count()) > 0)
      await toasts().first().getByRole('button', { name: 'Dismiss notification' }).click();
    await chat.send('Remember that the release is on Friday');
    await chat.waitForReplyDone();
    const sessions = (await suite.service.json('GET', '/sessions', { token: suite.bearer })).sessions;
    const threadId = sessions[0].threadId;
    await suite.page.getByRole('button', { name: 'New chat' }).first().click();
    await suite.page.waitForFunction(() => document.querySelectorAll('.message-row').length === 0);

    // The report prompt names the build, so the local assistant starts a build from it; steps this slow
    // keep that build from finishing and reporting again while the suite runs.
    await suite.service.control('build-pace', { ms: 3600000 });
    const sent = await notify({ kind: 'build_done', title: 'TAV-106 shipped', chatThreadId: threadId });
    await toastNamed('TAV-106 shipped').waitFor();
    const prompt =
      'The build you started just finished (TAV-106 shipped). Summarize what happened and any follow-ups.';
    let messages = [];
    for (let attempt = 0; attempt < 100 && messages.length < 4; attempt += 1) {
      messages = (await suite.service.json('GET', `/sessions/${threadId}`, { token: suite.bearer })).messages;
      if (messages.length < 4) await suite.page.waitForTimeout(100);
    }
    expect(messages[2]?.content === prompt, `the report prompt: ${JSON.stringify(messages[2])}`);
    expect(messages[3]?.role === 'assistant', 'the report has no reply');
    // Claimed rather than read; the new chat on screen stays as it was.
    expect(
      (await listed()).find((entry) => entry.id === sent.id).read === false,
      'a claimed notification was marked read',
    );
    expect(
      (await suite.page.locator('.message-row').count()) === 0,
      'the report disturbed the conversation on screen',
    );

    await suite.page
      .getByRole('button', { name: /^Remember release Friday/ })
      .first()
      .click();
    await suite.page.locator('.message-user', { hasText: prompt }).waitFor();
    await shots('02-report-in-its-conversation');
  },
);

scenario('sends feedback of the chosen kind and starts afresh with that kind', async () => {
  while ((await toasts().count()) > 0)
    await toasts().first().getByRole('button', { name: 'Dismiss notification' }).click();
  await suite.page.getByRole('button', { name: 'Send feedback' }).click();
  const dialog = feedbackDialog();
  await dialog.waitFor();
  const box = dialog.getByRole('textbox', { name: 'Your feedback' });
  expect(
    (await box.getAttribute('placeholder')) === 'What would you like Tavrin to do?',
    'not a feature request at first',
  );
  await dialog.getByRole('radio', { name: 'Bug' }).check({ force: true });
  const send = dialog.getByRole('button', { name: 'Send feedback' });
  await box.fill('   ');
  expect(await send.isDisabled(), 'blank feedback can be sent');
  await box.fill('  The sidebar flickers when a reply streams  ');
  await shots('03-feedback-form');
  // Long enough for the sending state to be photographed and checked before the answer comes.
  await suite.service.control('delay', { path: '/feedback', ms: 3000 });
  const posted = suite.page.waitForRequest(
    (request) => request.url().endsWith('/feedback') && request.method() === 'POST',
  );
  await send.click();
  await dialog.getByRole('button', { name: 'Sending…' }).waitFor();
  await suite.shot('04-feedback-sending-1280');
  await expectNoAxeViolations(suite.page, 'the feedback dialog while sending');
  expect(
    (await posted).postData() ===
      JSON.stringify({ message: 'The sidebar flickers when a reply streams', kind: 'bug' }),
    'the feedback was not sent trimmed with its kind',
  );
  await dialog.getByText('Thanks — we got it.').waitFor();
  await shots('05-feedback-done');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });

  await suite.page.getByRole('button', { name: 'Send feedback' }).click();
  await feedbackDialog().getByRole('radio', { name: 'Bug' }).waitFor();
  expect(await feedbackDialog().getByRole('radio', { name: 'Bug' }).isChecked(), 'the kind was not kept');
  expect(
    (await feedbackDialog().getByRole('textbox', { name: 'Your feedback' }).inputValue()) === '',
    'not emptied',
  );
});

scenario('keeps the form with its text when sending fails', async () => {
  const dialog = feedbackDialog();
  await suite.service.control('fail', { path: '/feedback', method: 'POST', status: 500 });
  await dialog.getByRole('textbox', { name: 'Your feedback' }).fill('Export to CSV please');
  await dialog.getByRole('button', { name: 'Send feedback' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'Failed to send feedback: 500' }).waitFor();
  expect(
    (await dialog.getByRole('textbox', { name: 'Your feedback' }).inputValue()) === 'Export to CSV please',
    'the text was lost',
  );
  await shots('06-feedback-error');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
});

await suite.run({
  service: { paceMs: 0 },
  viewport: { width: 1280, height: 900 },
  shots: 'e2e-notifications',
  prepare: (running) => {
    chat = chatPage(running.page);
  },
});
