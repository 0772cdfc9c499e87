// The connectors dialog in browser mode against a real tavrin-service: connecting by key (a refused
// key first), authorizing in the browser on the service's own consent page (approved, and denied then
// cancelled), and disconnecting after the question, each checked against the service's connections.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_UI_DIST, TAVRIN_ARTIFACTS (screenshots).
import { expectNoAxeViolations } from '../support/axe.mjs';
import { accountSuite, expect } from '../support/browser-suite.mjs';

const EMAIL = 'connectors-e2e@example.com';
const LINEAR_KEY = 'lin_api_e2e0123456789abcdefghij';

const suite = accountSuite(EMAIL);
const { scenario, shots } = suite;
const dialog = () => suite.page.getByRole('dialog', { name: 'Connectors' });
const row = (name) =>
  dialog()
    .locator('.connector-row')
    .filter({ has: suite.page.getByText(name, { exact: true }) });
const connected = async (id) => {
  const { connections } = await suite.service.json('GET', '/connections', { token: suite.bearer });
  return connections.some((connection) => connection.id === id && connection.connected === true);
};

/** Presses the row's Connect and answers the consent page the app opened in a new window. */
async function authorizeIn(name, decision) {
  const [consent] = await Promise.all([
    suite.browser.waitForEvent('page'),
    row(name).getByRole('button', { name: 'Connect' }).click(),
  ]);
  await consent.waitForLoadState();
  await consent.getByRole('button', { name: 'Allow' }).waitFor();
  await expectNoAxeViolations(consent, "the service's consent page");
  await row(name)
    .getByText('in your browser — this updates automatically when you’re done.', { exact: false })
    .waitFor();
  await suite.shot(`connectors-consent-${name.toLowerCase()}`, consent);
  await consent.getByRole('button', { name: decision }).click();
  await consent.waitForLoadState();
  const answer = await consent.locator('body').textContent();
  await consent.close();
  return answer;
}

scenario('lists the catalog with every connector not connected', async () => {
  await suite.signIn();
  await suite.page.getByRole('button', { name: 'Connectors', exact: true }).click();
  await dialog().getByText('Connect services so Tavrin can act on your behalf.').waitFor();
  for (const name of ['Linear', 'Attio', 'GitHub', 'Notion', 'Slack']) {
    await row(name).getByText('Not connected').waitFor();
  }
  await shots('connectors-01-catalog');
  await expectNoAxeViolations(suite.page, 'the connectors dialog');
});

scenario('a refused key stays in the form with the service’s reason; a whole key connects', async () => {
  await row('Linear').getByRole('button', { name: 'Connect' }).click();
  const field = dialog().getByLabel('Linear API key');
  await dialog().getByText('Linear → Settings → Security & access → Personal API keys').waitFor();
  expect(
    await field.evaluate((input) => input === input.ownerDocument.activeElement),
    'the key field has no focus',
  );
  await field.fill('not-a-key');
  await dialog().getByRole('button', { name: 'Save' }).click();
  await dialog().getByRole('alert').filter({ hasText: 'it should start with lin_api_' }).waitFor();
  await shots('connectors-02-key-refused');
  expect((await field.inputValue()) === 'not-a-key', 'the refused key was emptied');
  await field.fill(`  ${LINEAR_KEY}  `);
  await field.press('Enter');
  await row('Linear').getByText('Connected', { exact: true }).waitFor();
  expect((await dialog().getByLabel('Linear API key').count()) === 0, 'the form stayed open');
  expect(await connected('linear'), 'the service has no Linear connection');
});

scenario('authorizes Attio on the consent page and sees it connected', async () => {
  const answer = await authorizeIn('Attio', 'Allow');
  expect(answer.includes('Attio is connected'), `consent page answered ${answer}`);
  await row('Attio').getByText('Connected', { exact: true }).waitFor({ timeout: 15000 });
  expect(await connected('attio'), 'the service has no Attio connection');
  await shots('connectors-03-connected');
});

scenario(
  'a denied authorization waits until cancelled, and other browser connections wait meanwhile',
  async () => {
    const [consent] = await Promise.all([
      suite.browser.waitForEvent('page'),
      row('GitHub').getByRole('button', { name: 'Connect' }).click(),
    ]);
    await row('GitHub').getByRole('button', { name: 'Cancel' }).waitFor();
    expect(
      await row('Slack').getByRole('button', { name: 'Connect' }).isDisabled(),
      'Slack can start meanwhile',
    );
    expect(
      await row('Notion').getByRole('button', { name: 'Connect' }).isEnabled(),
      'Notion’s form is locked',
    );
    await shots('connectors-04-waiting');
    await consent.getByRole('button', { name: 'Deny' }).click();
    await consent.getByText('GitHub was not connected.').waitFor();
    await consent.close();
    await row('GitHub').getByRole('button', { name: 'Cancel' }).click();
    await row('GitHub').getByText('Not connected').waitFor();
    expect(await row('Slack').getByRole('button', { name: 'Connect' }).isEnabled(), 'Slack stays locked');
    expect(!(await connected('github')), 'GitHub was connected after a denial');
  },
);

scenario('disconnects after the question is confirmed', async () => {
  await row('Linear').getByRole('button', { name: 'Disconnect' }).click();
  const question = suite.page.getByRole('alertdialog', { name: 'Disconnect Linear?' });
  await question
    .getByText('Tavrin will no longer be able to use this connector until you reconnect it.')
    .waitFor();
  await shots('connectors-05-confirm');
  await question.getByRole('button', { name: 'Cancel' }).click();
  expect(await connected('linear'), 'cancelling disconnected');
  await row('Linear').getByRole('button', { name: 'Disconnect' }).click();
  await question.getByRole('button', { name: 'Disconnect' }).click();
  await row('Linear').getByText('Not connected').waitFor();
  expect(!(await connected('linear')), 'Linear is still connected on the service');
  await row('Attio').getByText('Connected', { exact: true }).waitFor();
});

scenario('closes with Escape and keeps the lists for the next opening', async () => {
  await suite.page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  await suite.page.getByRole('button', { name: 'Connectors', exact: true }).click();
  await row('Attio').getByText('Connected', { exact: true }).waitFor();
});

await suite.run({ shots: 'connectors', viewport: { width: 1280, height: 820 } });
