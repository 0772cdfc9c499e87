// The settings panel end to end in browser mode: headless Chromium against the interface served by
// `tavrin --web` (or build/ui-dist), talking to a real `tavrin-service --test-controls` on the port the
// browser-mode client uses (3847). Devices come from the service's device report, usage from its
// metering control, and checkout from its local checkout page.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
/* global document, getComputedStyle */
import { expectNoAxeViolations } from '../support/axe.mjs';
import { expect, runBrowserSuite, signInSkippingOnboarding } from '../support/browser-suite.mjs';

const EMAIL = 'settings-e2e@example.com';
let service = null;
let web = '';
let page = null;
let shot = null;
let bearer = '';

const dialog = () => page.getByRole('dialog', { name: 'Settings' });
const tab = (name) => dialog().getByRole('tab', { name, exact: true });
const row = (text) => dialog().locator('.settings-row').filter({ hasText: text });
const alertLine = () => dialog().getByRole('alert');

async function signIn() {
  bearer = await signInSkippingOnboarding(service, page, web, EMAIL);
}

async function openSettings() {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await dialog().waitFor();
}

async function closeSettings() {
  await dialog().getByRole('button', { name: 'Close settings' }).click();
  await dialog().waitFor({ state: 'detached' });
}

/** Rejects when the service refuses the bearer. */
const whoAmI = (token) => service.json('GET', '/me', { token });

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('opens from the sidebar on Devices, with the desktop nudge and the reported machines', async () => {
  await service.json('POST', '/devices/report', {
    token: bearer,
    body: { installId: 'install-studio', name: 'studio-mac', model: 'Mac Studio' },
  });
  await service.json('POST', '/devices/report', {
    token: bearer,
    body: { installId: 'install-air', name: 'air-laptop', platform: 'darwin' },
  });
  await openSettings();
  expect((await tab('Devices').getAttribute('aria-selected')) === 'true', 'Devices is not the first section');
  await dialog().getByText('Device sync lives on the desktop app').waitFor();
  expect((await dialog().getByText('Always-on ingest').count()) === 0, 'the browser shows the agent row');
  await row('studio-mac').getByText('primary', { exact: true }).waitFor();
  await row('air-laptop').getByText('darwin · last seen just now').waitFor();
  expect(
    (await row('studio-mac').getByRole('button', { name: 'Make primary' }).count()) === 0,
    'primary offered',
  );
  // Escape closes the panel; a click beside it leaves it open, so nothing typed is lost by accident.
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'hidden' });
  await openSettings();
  await page.mouse.click(5, 5);
  await dialog().waitFor();
});

scenario('renames a device and makes it primary', async () => {
  await row('air-laptop').getByRole('button', { name: 'Rename' }).click();
  const field = dialog().getByRole('textbox', { name: 'Rename air-laptop' });
  await field.fill('Travel laptop');
  await field.press('Enter');
  await row('Travel laptop').getByText('darwin · last seen just now · reports as air-laptop').waitFor();
  await row('Travel laptop').getByRole('button', { name: 'Make primary' }).click();
  await row('Travel laptop').getByText('primary', { exact: true }).waitFor();
  const { devices } = await service.json('GET', '/devices', { token: bearer });
  const renamed = devices.find((device) => device.install_id === 'install-air');
  expect(
    renamed?.custom_name === 'Travel laptop' && renamed.is_primary,
    `service has ${JSON.stringify(renamed)}`,
  );
});

scenario('creates a token that works as a bearer, shows it once, and revokes it', async () => {
  await tab('Access tokens').click();
  await dialog().getByPlaceholder('Token name (e.g. ci-box)').fill('  ci-box ');
  await dialog().getByRole('button', { name: 'Create' }).click();
  const secret = (await dialog().locator('.settings-secret').textContent()).trim();
  expect(secret.startsWith('tvn_pat_'), `unexpected token ${secret}`);
  await whoAmI(secret);
  await row('ci-box')
    .getByText(`${secret.slice(0, 8)}`, { exact: false })
    .waitFor();
  await tab('Usage').click();
  await tab('Access tokens').click();
  await dialog().getByText(secret).waitFor();
  await dialog().getByRole('button', { name: 'Done' }).click();
  expect((await dialog().getByText(secret).count()) === 0, 'the token is still shown');
  await row('ci-box').getByRole('button', { name: 'Revoke' }).click();
  await row('ci-box').getByText('revoked', { exact: true }).waitFor();
  const refused = await whoAmI(secret).then(
    () => false,
    () => true,
  );
  expect(refused, 'the revoked token still works');
});

scenario('saves a model key and chooses it as the active source', async () => {
  await tab('Models').click();
  await dialog().getByText('Bring your own key, or use').waitFor();
  const key = dialog().getByLabel('anthropic key');
  await key.fill('sk-ant-e2e-0123456789');
  await row('anthropic').getByRole('button', { name: 'Save' }).click();
  await row('anthropic').getByText('key saved · updated just now').waitFor();
  expect((await key.inputValue()) === '', 'the key stayed in its field');
  const source = dialog().getByRole('combobox', { name: 'Active source' });
  await source.selectOption('anthropic');
  await page.waitForFunction(() => document.querySelector('#settings-active-source')?.value === 'anthropic');
  const answer = await service.json('GET', '/model-keys', { token: bearer });
  expect(answer.activeSource === 'anthropic', `service active source is ${answer.activeSource}`);
  await source.selectOption('local');
  await page.waitForFunction(() => document.querySelector('#settings-active-source')?.value === 'local');
});

scenario('switches usage periods over metered calls', async () => {
  await service.control('record-usage', { email: EMAIL, costUsd: 0.42, model: 'sonnet', subsystem: 'chat' });
  const twoDaysAgo = new Date(Date.now() - 2 * 86_400_000).toISOString();
  await service.control('record-usage', {
    email: EMAIL,
    costUsd: 1.1,
    model: 'opus',
    subsystem: 'digest',
    workload: 'history_uploads',
    occurredAt: twoDaysAgo,
  });
  await closeSettings();
  await openSettings();
  await tab('Usage').click();
  const total = (label) => dialog().locator('.usage-total').filter({ hasText: label }).locator('dd');
  await dialog().getByText('30 days provider cost').waitFor();
  expect((await total('provider cost').textContent()) === '$1.52', 'the 30-day total is wrong');
  await dialog().getByText('Daily provider cost').waitFor();
  expect((await dialog().locator('.usage-chart-column').count()) === 30, 'not 30 days of columns');
  await dialog().getByText('Historical export uploads').first().waitFor();

  await dialog().getByRole('button', { name: 'Today' }).click();
  await dialog().getByText('Today provider cost').waitFor();
  await dialog().getByText('Hourly provider cost').waitFor();
  expect((await total('provider cost').textContent()) === '$0.42', 'the day total is wrong');

  await dialog().getByRole('button', { name: '7 days' }).click();
  await dialog().getByText('7 days provider cost').waitFor();
  expect((await dialog().locator('.usage-chart-column').count()) === 7, 'not seven columns');
  await dialog().getByRole('button', { name: '12 months' }).click();
  await dialog().getByText('Monthly provider cost').waitFor();
  await dialog().getByRole('button', { name: 'All time' }).click();
  await dialog().getByText('All time provider cost').waitFor();

  await service.control('fail', { path: '/usage', status: 500 });
  await dialog().getByRole('button', { name: '30 days' }).click();
  await alertLine().filter({ hasText: 'Could not load usage for that period.' }).waitFor();
  await dialog().getByText('All time provider cost').waitFor();
  // The picker goes back to the period the figures on screen belong to.
  expect(
    (await dialog().getByRole('button', { name: 'All time' }).getAttribute('aria-pressed')) === 'true' &&
      (await dialog().getByRole('button', { name: '30 days' }).getAttribute('aria-pressed')) === 'false',
    'the picker shows a period the figures do not belong to',
  );

  // With forced colours (a high-contrast theme) the selected period and tab still stand out.
  await page.emulateMedia({ forcedColors: 'active' });
  try {
    const look = (locator) =>
      locator.evaluate((element) => {
        const style = getComputedStyle(element);
        return `${style.backgroundColor}|${style.color}`;
      });
    const periods = dialog().getByRole('button', { name: 'All time' });
    const other = dialog().getByRole('button', { name: '30 days' });
    expect((await look(periods)) !== (await look(other)), 'the selected period looks like the others');
    expect(
      (await look(tab('Usage'))) !== (await look(tab('Billing'))),
      'the selected tab looks like the others',
    );
    await shot('usage-forced-colours');
  } finally {
    await page.emulateMedia({ forcedColors: 'none' });
  }
});

scenario('sets a spending cap', async () => {
  await tab('Billing').click();
  const cap = dialog().getByRole('textbox', { name: 'Spending cap in dollars' });
  await cap.fill('12.5');
  await dialog().locator('.billing-cap').getByRole('button', { name: 'Save' }).click();
  let summary = null;
  for (let tries = 0; tries < 50 && summary?.softCapCredits !== 12500; tries += 1) {
    summary = await service.json('GET', '/billing', { token: bearer });
    if (summary.softCapCredits !== 12500) await page.waitForTimeout(100);
  }
  expect(summary.softCapCredits === 12500, `service cap is ${summary.softCapCredits}`);
  expect((await cap.inputValue()) === '12.5', 'the cap field was not written back');
  // Half-typed amounts are refused in the real browser too, and the saved cap stays.
  for (const typed of ['-2', '1e', '5-']) {
    await cap.fill('');
    await cap.pressSequentially(typed);
    await dialog().locator('.billing-cap').getByRole('button', { name: 'Save' }).click();
    await alertLine()
      .filter({ hasText: 'Enter a non-negative dollar amount, or leave blank for no cap.' })
      .waitFor();
    summary = await service.json('GET', '/billing', { token: bearer });
    expect(summary.softCapCredits === 12500, `"${typed}" changed the cap to ${summary.softCapCredits}`);
  }
});

scenario('checkout on the service page switches the plan', async () => {
  const pro = row('~10× the free usage');
  const [checkout] = await Promise.all([
    page.context().waitForEvent('page'),
    pro.getByRole('button', { name: 'Choose' }).click(),
  ]);
  await checkout.getByRole('button', { name: /^Pay \$20/ }).waitFor();
  await expectNoAxeViolations(checkout, "the service's checkout page");
  await checkout.getByRole('button', { name: /^Pay \$20/ }).click();
  await checkout.getByText("You're subscribed").waitFor();
  await expectNoAxeViolations(checkout, "the service's checkout answer");
  await checkout.close();
  // The open panel reads the plan again by itself: no reopening, and no "Choose" left for the plan.
  await row('~10× the free usage').getByText('current', { exact: true }).waitFor();
  expect(
    (await row('~10× the free usage').getByRole('button', { name: 'Choose' }).count()) === 0,
    'the plan just bought can still be chosen',
  );
  await dialog().getByRole('button', { name: 'Manage' }).waitFor();
  await dialog().getByText('$20/mo', { exact: true }).first().waitFor();
});

scenario('every section at 1280 and 800 pixels wide', async () => {
  for (const width of [1280, 800]) {
    await page.setViewportSize({ width, height: 860 });
    for (const [index, name] of [
      'Devices',
      'Models',
      'Access tokens',
      'Usage',
      'Billing',
      'Account',
    ].entries()) {
      await tab(name).click();
      await shot(`${width}-${index + 1}-${name.toLowerCase().replace(' ', '-')}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 860 });
});

scenario('axe-core finds nothing in any section of the dialog', async () => {
  const found = [];
  for (const name of ['Devices', 'Models', 'Access tokens', 'Usage', 'Billing', 'Account']) {
    await tab(name).click();
    await expectNoAxeViolations(page, `Settings › ${name}`).catch((error) => found.push(error.message));
  }
  expect(found.length === 0, found.join('\n'));
});

scenario("axe-core finds nothing on the service's own sign-in page", async () => {
  const signInPage = await page.context().newPage();
  try {
    const query = new URLSearchParams({ redirect_uri: 'http://127.0.0.1:4747/callback', state: 'axe' });
    await signInPage.goto(`${service.origin}/auth/sign-in?${query}`);
    await signInPage.getByRole('button').first().waitFor();
    await expectNoAxeViolations(signInPage, "the service's sign-in page");
  } finally {
    await signInPage.close();
  }
});

scenario('a failed load shows the error line and keeps what was shown', async () => {
  await closeSettings();
  await service.control('fail', { path: '/tokens', status: 500 });
  await openSettings();
  await alertLine().filter({ hasText: 'Failed to fetch tokens: 500' }).waitFor();
  await tab('Devices').click();
  await row('Travel laptop').waitFor();
});

scenario('signs out, and deletes the account after typing the confirmation', async () => {
  await tab('Account').click();
  await dialog().getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  await signIn();
  await openSettings();
  await tab('Account').click();
  const remove = dialog().getByRole('button', { name: 'Delete my account' });
  const confirmation = dialog().getByRole('textbox', { name: 'Type DELETE to confirm account deletion' });
  await confirmation.fill('delet');
  expect(await remove.isDisabled(), 'deletion enabled by a shorter word');
  await confirmation.fill('  delete ');
  await remove.click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  const gone = await whoAmI(bearer).then(
    () => false,
    () => true,
  );
  expect(gone, 'the account still answers');
});

await runBrowserSuite({
  shots: 'settings',
  viewport: { width: 1280, height: 860 },
  scenarios,
  async prepare(suite) {
    ({ service, web, page, shot } = suite);
    await signIn();
  },
});
