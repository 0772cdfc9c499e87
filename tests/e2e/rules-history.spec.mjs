// From a realistic history to a reply that keeps to a rule: a Claude export of fifteen conversations,
// where a person repeats a few standing instructions in their own words among tasks, questions, pasted
// errors and reactions, is imported through the import dialog; the standing rules dialog lists only the
// repeated instructions, each with a receipt in the person's words; one is enforced, and the next reply
// keeps to it where it applies and says nothing of it where it does not.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_UI_DIST, TAVRIN_ARTIFACTS (screenshots).
import { expectNoAxeViolations } from '../support/axe.mjs';
import { accountSuite, chatPage, expect } from '../support/browser-suite.mjs';

const EMAIL = 'rules-history-e2e@example.com';

const suite = accountSuite(EMAIL);
const { scenario } = suite;
// Every state worth a screenshot is also checked by axe-core.
const shots = async (name) => {
  await suite.shots(name);
  await expectNoAxeViolations(suite.page, name);
};
const rulesDialog = () => suite.page.getByRole('dialog', { name: 'Your standing rules' });
const importDialog = () => suite.page.getByRole('dialog', { name: 'Import history' });
const cards = () => rulesDialog().locator('.rule-card');

/** What the person said in each conversation, in order; the assistant's turns are filler. */
const HISTORY = [
  ['Set up a Vite project for the dashboard.', 'Always use pnpm, not npm.', 'Thanks, that works!'],
  [
    'Why is the build failing?',
    'TypeError: Cannot read properties of undefined\n    at render (App.tsx:12:5)',
    "Don't do that.",
  ],
  [
    'Add date-fns to the project. Use pnpm instead of npm please, the lockfile is pnpm-lock.yaml.',
    'Never mind, I figured it out.',
  ],
  ['Fix the flaky login test, and never push straight to main.', 'Great, thanks.'],
  ['Write a haiku about autumn.', "Don't worry about it.", 'Always happy to help haha.'],
  ["Don't push directly to main because CI deploys main.", 'Can you explain how rebase works?'],
  ['I write tests with vitest.', 'Add a test for the parser.', 'Never mind.'],
  ["Install zod. Don't use npm, we're on pnpm.", "Don't do that."],
  ['Refactor the sidebar. do not commit to main', "Don't worry about it."],
  ['We use vitest for tests, not jest.', 'Is it safe to push to main?'],
  ['Summarise this article for me.', 'Use British spelling.', 'Never mind, I figured it out.'],
  ['Always use vitest for unit tests.', 'Thanks, that works!', 'Always happy to help haha.'],
  ['Our API is at /v2.', "Don't do that."],
  ['What does this error mean?\n```\nnpm ERR! code ERESOLVE\n```', "Don't worry about it."],
  ['Translate this paragraph to French.', 'Great, thanks.'],
];

function claudeExport() {
  return HISTORY.map((turns, n) => ({
    uuid: `history-${n + 1}`,
    name: `Session ${n + 1}`,
    created_at: `2026-10-${String(n + 1).padStart(2, '0')}T09:00:00Z`,
    updated_at: `2026-10-${String(n + 1).padStart(2, '0')}T09:30:00Z`,
    chat_messages: turns.flatMap((text) => [
      { sender: 'human', text },
      { sender: 'assistant', text: 'Sure — done.' },
    ]),
  }));
}

scenario('an imported history surfaces the repeated rules with their receipts, and no chatter', async () => {
  await suite.signIn();
  await suite.page.getByRole('button', { name: 'Import history', exact: true }).click();
  await importDialog().getByRole('radio', { name: 'Claude' }).check();
  const [chooser] = await Promise.all([
    suite.page.waitForEvent('filechooser'),
    importDialog().getByRole('button', { name: 'Drop your Claude export .zip here' }).click(),
  ]);
  await chooser.setFiles({
    name: 'conversations.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(claudeExport())),
  });
  await importDialog().getByText('15 added', { exact: false }).waitFor();
  await importDialog().getByRole('button', { name: 'Done' }).click();
  await rulesDialog()
    .getByText('here are the rules you keep giving your agents', { exact: false })
    .waitFor({ timeout: 40000 });
  await shots('history-01-rules');

  const texts = await cards().locator('.rule-text').allTextContents();
  expect(texts.length === 3, `confirmed rules: ${JSON.stringify(texts)}`);
  for (const [subject, count] of [
    [/pnpm/i, '3× sessions'],
    [/main/i, '3× sessions'],
    [/vitest/i, '3× sessions'],
  ]) {
    const card = cards().filter({ hasText: subject });
    expect((await card.count()) === 1, `no single card for ${subject}: ${JSON.stringify(texts)}`);
    await card.getByText(count).waitFor();
    // The receipt is the person's own sentence from one of the sessions.
    const quote = (await card.locator('.rule-quote').textContent()).replace(/^“|”$/g, '');
    expect(
      HISTORY.flat().some((said) => said.includes(quote)),
      `the receipt ${quote} is nobody's words`,
    );
  }
  const mainCard = cards().filter({ hasText: /main/i });
  await mainCard.getByText('Because you said CI deploys main').waitFor();
  const chatter = /never mind|don't do that|don't worry|happy to help/i;
  expect(!texts.some((text) => chatter.test(text)), `chatter became a rule: ${JSON.stringify(texts)}`);
  const held = await suite.service.json('GET', '/me/rules', { token: suite.bearer });
  const everything = [...held.rules, ...held.emerging].map((rule) => rule.rule);
  expect(!everything.some((text) => chatter.test(text)), `chatter mined: ${JSON.stringify(everything)}`);
});

scenario('an enforced rule shapes the next reply only where it applies', async () => {
  await cards().filter({ hasText: /pnpm/i }).getByRole('button', { name: 'Enforce this' }).click();
  await rulesDialog().getByRole('heading', { name: 'Enforced on every run · 1' }).waitFor();
  await rulesDialog().getByRole('button', { name: 'Close' }).click();
  await rulesDialog().waitFor({ state: 'detached' });

  const chat = chatPage(suite.page);
  await chat.send('How do I install lodash?');
  await chat.waitForReplyDone();
  const reply = await chat.lastAssistant().textContent();
  expect(reply.includes('Keeping to your standing rule'), `no note in: ${reply}`);
  expect(/pnpm add lodash/.test(reply), `the reply does not use pnpm: ${reply}`);
  await shots('history-02-enforced-reply');

  await chat.send("What's the main point of this essay?");
  await chat.waitForReplyDone();
  const unrelated = await chat.lastAssistant().textContent();
  expect(!unrelated.includes('Keeping to your standing rule'), `a note where no rule applies: ${unrelated}`);
});

await suite.run({ shots: 'rules-history', viewport: { width: 1280, height: 860 } });
