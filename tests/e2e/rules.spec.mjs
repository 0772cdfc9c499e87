// The standing rules dialog in browser mode against a real tavrin-service: a history whose repeated
// instructions the service mines into rules, read while it mines, then enforced, dismissed, added and
// removed, each checked against what the service holds afterwards.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_UI_DIST, TAVRIN_ARTIFACTS (screenshots).
import { expectNoAxeViolations } from '../support/axe.mjs';
import { accountSuite, expect } from '../support/browser-suite.mjs';

const EMAIL = 'rules-e2e@example.com';
const TESTS_RULE = 'always run the tests before saying done';
const BARREL_RULE = 'never create barrel files';
const ONCE_RULE = 'stop adding emoji to commit messages';

const suite = accountSuite(EMAIL);
const { scenario } = suite;
// Every state worth a screenshot is also checked by axe-core.
const shots = async (name) => {
  await suite.shots(name);
  await expectNoAxeViolations(suite.page, name);
};
const dialog = () => suite.page.getByRole('dialog', { name: 'Your standing rules' });
const card = (text) => dialog().locator('.rule-card').filter({ hasText: text });
const enforcedRow = (text) => dialog().locator('.enforced-row').filter({ hasText: text });
const rules = () => suite.service.json('GET', '/me/rules', { token: suite.bearer });

/** A Claude-shaped export: three conversations repeat two instructions, one says a third once. */
function claudeExport() {
  const conversation = (n, sentences) => ({
    uuid: `rules-e2e-${n}`,
    name: `Session ${n}`,
    created_at: '2026-11-0' + n + 'T10:00:00Z',
    updated_at: '2026-11-0' + n + 'T10:05:00Z',
    chat_messages: [
      { sender: 'human', text: `Fix the TypeScript build. ${sentences.join('. ')}.` },
      { sender: 'assistant', text: 'Done.' },
    ],
  });
  return [
    conversation(1, [
      'Always run the tests before saying done',
      'Never create barrel files',
      'Stop adding emoji to commit messages',
    ]),
    conversation(2, ['Always run the tests before saying done', 'Never create barrel files']),
    conversation(3, ['Always run the tests before saying done', 'Never create barrel files']),
  ];
}

scenario('an empty memory offers the import', async () => {
  await suite.signIn();
  await suite.page.getByRole('button', { name: 'Standing rules' }).click();
  await dialog().getByText('Nothing to supervise — yet.').waitFor();
  await shots('rules-01-empty');
  await dialog().getByRole('button', { name: 'Close' }).click();
  await dialog().waitFor({ state: 'detached' });
});

scenario('reads the history while the service mines it, then lists the rules it found', async () => {
  await suite.service.control('slow-mining', { ms: 9000 });
  const counts = await suite.service.json('POST', '/ingest/upload?source=claude', {
    token: suite.bearer,
    body: claudeExport(),
  });
  expect(counts.inserted === 3, `import answered ${JSON.stringify(counts)}`);
  await suite.page.getByRole('button', { name: 'Standing rules' }).click();
  await dialog().getByText('Reading your history for the rules you keep repeating…').waitFor();
  await dialog().getByText('sessions from Claude.', { exact: false }).waitFor();
  await shots('rules-02-mining');
  // Polling brings the ready view without any action.
  await dialog()
    .getByText('here are the rules you keep giving your agents', { exact: false })
    .waitFor({ timeout: 40000 });
  const lede = await dialog().locator('.rules-lede').textContent();
  expect(lede.startsWith('From 3 sessions across Claude, here are'), `lede reads ${lede}`);
  await card(TESTS_RULE).getByText('3× sessions').waitFor();
  await card(BARREL_RULE).waitFor();
  expect((await card(ONCE_RULE).count()) === 0, 'an emerging rule is listed beside confirmed ones');
  await dialog().getByText('What you work with').waitFor();
  await dialog().getByText('TypeScript', { exact: true }).waitFor();
  await shots('rules-03-ready');
});

scenario('a refused decision puts the rule back from the service', async () => {
  await suite.service.control('fail', { path: '/me/rules/*', method: 'POST', status: 500 });
  await card(TESTS_RULE).getByRole('button', { name: 'Enforce this' }).click();
  await card(TESTS_RULE).getByRole('button', { name: 'Enforce this' }).waitFor();
  expect((await enforcedRow(TESTS_RULE).count()) === 0, 'the refused rule stayed enforced');
  await expectNoAxeViolations(suite.page, 'the standing rules after a refused decision');
});

scenario('enforces one rule and dismisses another', async () => {
  await card(TESTS_RULE).getByRole('button', { name: 'Enforce this' }).click();
  await enforcedRow(TESTS_RULE).waitFor();
  expect((await card(TESTS_RULE).count()) === 0, 'the enforced rule is still a card');
  await dialog().getByRole('heading', { name: 'Enforced on every run · 1' }).waitFor();
  await card(BARREL_RULE).getByRole('button', { name: 'Dismiss' }).click();
  await card(BARREL_RULE).waitFor({ state: 'detached' });
  await dialog().getByText('Early signals — seen only once or twice so far.', { exact: false }).waitFor();
  await card(ONCE_RULE).getByText('1× session').waitFor();
  await shots('rules-04-decided');
  const held = await rules();
  expect(
    held.enforced.some((entry) => entry.rule.toLowerCase().includes(TESTS_RULE)) &&
      !held.rules.some((entry) => entry.rule.toLowerCase().includes(BARREL_RULE)),
    `service holds ${JSON.stringify(held)}`,
  );
});

scenario('adds an enforced rule by hand and removes it', async () => {
  const field = dialog().getByRole('textbox', { name: 'Add a rule' });
  await field.fill('  Keep functions under forty lines  ');
  await field.press('Enter');
  await enforcedRow('Keep functions under forty lines').getByText('added by you').waitFor();
  expect((await field.inputValue()) === '', 'the field kept the text');
  let held = await rules();
  expect(
    held.enforced.some((entry) => entry.rule === 'Keep functions under forty lines'),
    `service holds ${JSON.stringify(held.enforced)}`,
  );
  await shots('rules-05-added');
  await dialog().getByRole('button', { name: 'Remove: Keep functions under forty lines' }).click();
  await enforcedRow('Keep functions under forty lines').waitFor({ state: 'detached' });
  // The row goes at once; the service's answer follows.
  for (let tries = 0; tries < 50; tries += 1) {
    held = await rules();
    if (!held.enforced.some((entry) => entry.rule === 'Keep functions under forty lines')) break;
    await suite.page.waitForTimeout(200);
  }
  expect(
    !held.enforced.some((entry) => entry.rule === 'Keep functions under forty lines'),
    `service still holds ${JSON.stringify(held.enforced)}`,
  );
});

scenario('"Let\'s build" closes and the sidebar counts the rules left', async () => {
  await dialog().getByRole('button', { name: "Let's build" }).click();
  await dialog().waitFor({ state: 'detached' });
  const held = await rules();
  const badge = suite.page.getByRole('img', { name: `${held.rules.length} suggested rules` });
  if (held.rules.length > 0) await badge.waitFor();
  // The footer's Profile opens the same dialog.
  await suite.page.getByRole('button', { name: 'Profile', exact: true }).click();
  await dialog().waitFor();
  await enforcedRow(TESTS_RULE).waitFor();
});

await suite.run({ shots: 'rules', viewport: { width: 1280, height: 860 } });
