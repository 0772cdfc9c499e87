// The first run in browser mode against a real tavrin-service: a new account walks the onboarding from
// the welcome to the reveal (a rule taught at once, a Claude export through the recommended card, Linear
// by key and Attio on the service's consent page, the progress screen until the memory is ready), and a
// second account that sends nothing is let through to the app without the reveal.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_UI_DIST, TAVRIN_ARTIFACTS (screenshots).
import { expectNoAxeViolations } from '../support/axe.mjs';
import { expect, runBrowserSuite } from '../support/browser-suite.mjs';

const LINEAR_KEY = 'lin_api_onboarding0123456789abcdef';
const TAUGHT = 'Always write the commit message in the imperative mood';

let service = null;
let browser = null;
let page = null;
let web = '';
let shot = null;
let bearer = '';

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });
const heading = (name) => page.getByRole('heading', { name });
const button = (name, options = {}) => page.getByRole('button', { name, ...options });
const card = (name) => page.locator('.connector-card').filter({ has: page.getByRole('heading', { name }) });

function claudeExport() {
  const conversation = (n) => ({
    uuid: `onboarding-${n}`,
    name: `Refactor ${n}`,
    created_at: `2026-11-1${n}T09:00:00Z`,
    updated_at: `2026-11-1${n}T09:30:00Z`,
    chat_messages: [
      { sender: 'human', text: 'Split the React component. Never use default exports.' },
      { sender: 'assistant', text: 'Done.' },
    ],
  });
  return JSON.stringify([1, 2, 3].map(conversation));
}

async function shots(name) {
  for (const width of [1280, 800]) {
    await page.setViewportSize({ width, height: 900 });
    await shot(`${name}-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  // Every step worth a screenshot is also checked by axe-core.
  await expectNoAxeViolations(page, name);
}

async function signInAs(email) {
  const tokens = await service.control('sign-in', { email });
  bearer = tokens.accessToken;
  await page.goto(`${web}/`);
  await page.evaluate((record) => {
    localStorage.clear();
    localStorage.setItem(
      'tavrin.session',
      JSON.stringify({ ...record, obtainedAt: new Date().toISOString() }),
    );
  }, tokens);
  await page.reload();
}

scenario('a new account is welcomed with the sample rule', async () => {
  await signInAs('first-run@example.com');
  await heading("Your agents, held to the rules you've already taught them.").waitFor();
  await page
    .getByLabel('Example standing rule')
    .getByText('“no barrel files — I keep telling you this”')
    .waitFor();
  await shots('onboarding-01-welcome');
  await button("Let's find yours").click();
});

scenario('teaches one rule with Ctrl+Enter, and the service enforces it at once', async () => {
  await heading('Teach one rule right now.').waitFor();
  const field = page.getByRole('textbox', { name: 'A rule to enforce' });
  await field.fill(TAUGHT);
  await shots('onboarding-02-teach');
  await field.press('Control+Enter');
  await heading('That’s the whole idea.').waitFor();
  await page.getByText(TAUGHT).waitFor();
  await shots('onboarding-03-taught');
  const { enforced } = await service.json('GET', '/me/rules', { token: bearer });
  expect(
    enforced.some((entry) => entry.rule === TAUGHT),
    `service enforces ${JSON.stringify(enforced)}`,
  );
  await button('Find the rest from my history').click();
});

scenario(
  'going back shows an empty teach form, and the chat segment recommends the Claude export',
  async () => {
    await heading('How do you work with AI?').waitFor();
    await shots('onboarding-04-segment');
    await button('Back').click();
    expect(
      (await page.getByRole('textbox', { name: 'A rule to enforce' }).inputValue()) === '',
      'the rule came back',
    );
    await button('Skip', { exact: true }).click();
    await button(/Mostly ChatGPT \/ Claude/).click();
    await heading('Connect your history').waitFor();
    const titles = await page.locator('.import-card-title, .onboarding-cards h3').allTextContents();
    expect(titles[0] === 'Import your Claude history', `cards read ${JSON.stringify(titles)}`);
    await page.getByText('Fastest · recommended').waitFor();
    await shots('onboarding-05-source');
  },
);

scenario('imports a Claude export through the recommended card and moves on', async () => {
  await service.control('slow-mining', { ms: 12000 });
  // The upload is held until the busy card has been looked at.
  let release = () => undefined;
  const held = new Promise((resolve) => (release = resolve));
  const upload = '**/ingest/upload?**';
  await page.route(upload, async (route) => {
    await held;
    await route.continue();
  });
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    button('Upload your Claude export').click(),
  ]);
  await chooser.setFiles({
    name: 'conversations.json',
    mimeType: 'application/json',
    buffer: Buffer.from(claudeExport()),
  });
  const busy = button('Uploading your Claude export…');
  await busy.waitFor();
  expect(await busy.isDisabled(), 'the busy upload button can be pressed again');
  await shots('onboarding-05-uploading');
  release();
  await heading('Connect your work tools').waitFor();
  await page.unroute(upload);
  await shots('onboarding-06-connect');
});

scenario('connects Linear by key and Attio on the consent page', async () => {
  const linear = card('Linear');
  await linear.getByLabel('Linear API key').fill(LINEAR_KEY);
  await linear.getByLabel('Linear API key').press('Enter');
  await linear.getByText('Connected', { exact: true }).waitFor();
  const [consent] = await Promise.all([
    browser.waitForEvent('page'),
    card('Attio').getByRole('button', { name: 'Connect Attio' }).click(),
  ]);
  await card('Attio').getByRole('button', { name: 'Waiting for Attio…' }).waitFor();
  await shots('onboarding-07-waiting');
  await consent.getByRole('button', { name: 'Allow' }).click();
  await consent.getByText('Tavrin can now use Attio.').waitFor();
  await consent.close();
  await card('Attio').getByText('Connected', { exact: true }).waitFor({ timeout: 15000 });
  await shots('onboarding-08-connected');
  const { connections } = await service.json('GET', '/connections', { token: bearer });
  const ids = connections.filter((entry) => entry.connected).map((entry) => entry.id);
  expect(ids.includes('linear') && ids.includes('attio'), `service has ${JSON.stringify(connections)}`);
});

scenario('follows the memory until it is ready and reveals the rules', async () => {
  await button('See my standing rules').click();
  await heading('Reading your history…').waitFor();
  await page.getByText('Claude · 3').waitFor();
  await shots('onboarding-09-reading');
  await heading('Your memory is ready').waitFor({ timeout: 40000 });
  const percent = await page.getByRole('progressbar').getAttribute('aria-valuenow');
  expect(percent === '100', `the bar stands at ${percent}`);
  await shots('onboarding-10-ready');
  await button('See what we found →').click();
  const rules = page.getByRole('dialog', { name: 'Your standing rules' });
  await rules.getByText('Never use default exports.', { exact: true }).waitFor();
  await rules.locator('.enforced-row').filter({ hasText: TAUGHT }).waitFor();
  await shots('onboarding-11-revealed');
  expect(
    (await page.evaluate(() => localStorage.getItem('tavrin.onboarded'))) === '1',
    'not marked onboarded',
  );
  await page.reload();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  expect((await heading('Reading your history…').count()) === 0, 'the onboarding came back');
});

scenario('with nothing sent, the progress screen lets the user through without the reveal', async () => {
  await signInAs('sends-nothing@example.com');
  await button("Let's find yours").click();
  await button('Skip', { exact: true }).click();
  await button(/I code with AI agents/).click();
  await button('Installed and signed in? Watch your history import here →').click();
  await button('See my standing rules').click();
  await page.getByText('Connecting to your sources…').waitFor();
  await button('Reading…').waitFor();
  expect(await button('Reading…').isDisabled(), 'the reveal is offered before anything arrived');
  await page
    .getByText('Your upload hasn’t landed yet — you can re-import any time from Settings.')
    .waitFor({ timeout: 30000 });
  await shots('onboarding-12-nothing-arrived');
  await button('Continue to Tavrin →').click();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  expect((await page.getByRole('dialog').count()) === 0, 'a dialog opened without the reveal');
});

scenario('"Skip for now" leaves the onboarding for good on this installation', async () => {
  await signInAs('skips@example.com');
  await button('Skip for now').click();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  await page.reload();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  expect(
    (await heading("Your agents, held to the rules you've already taught them.").count()) === 0,
    'shown again',
  );
});

await runBrowserSuite({
  shots: 'onboarding',
  viewport: { width: 1280, height: 900 },
  firstRun: true,
  scenarios,
  prepare: (suite) => {
    ({ service, browser, page, web, shot } = suite);
  },
});
