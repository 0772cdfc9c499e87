// Stopping a reply, searching every conversation, exporting one as Markdown and the keyboard shortcuts,
// as a person uses them: headless Chromium against the interface, talking to a real
// `tavrin-service --test-controls` (at a pace slow enough that a long reply can be stopped midway).
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document, window */
import { readFileSync } from 'node:fs';
import { expectNoAxeViolations } from '../support/axe.mjs';
import { chatPage, expect, runBrowserSuite, signInSkippingOnboarding } from '../support/browser-suite.mjs';

let suite = null;
let chat = null;
let token = '';

const page = () => suite.page;
const api = (method, route, options = {}) => suite.service.json(method, route, { token, ...options });
const mod = process.platform === 'darwin' ? 'Meta' : 'Control';

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

const LONG = 'tell me a long story please';

async function newChat() {
  await page().getByRole('button', { name: 'New chat' }).first().click();
  await chat.composer().waitFor();
}

const replyText = () => chat.lastAssistant().innerText();

/** Waits until the reply in progress shows at least `words` words. */
async function waitForWords(words) {
  await page().waitForFunction((count) => {
    const rows = document.querySelectorAll('.message-assistant');
    const text = rows[rows.length - 1]?.innerText ?? '';
    return text.split(/\s+/).filter(Boolean).length >= count;
  }, words);
}

async function latestRun() {
  const { runs } = await api('GET', '/runs?limit=1');
  return runs[0];
}

/** The text blocks of the stored reply of the newest conversation. */
async function storedReplyText(threadId) {
  const history = await api('GET', `/sessions/${threadId}`);
  const reply = history.messages.filter((m) => m.role === 'assistant').at(-1);
  return reply.blocks
    .filter((b) => b.kind === 'text')
    .map((b) => b.content)
    .join('');
}

async function expectStoppedAndKept() {
  await chat.waitForReplyDone();
  const run = await latestRun();
  expect(run.state === 'cancelled', `the run ended ${run.state}, not cancelled`);
  expect((await page().locator('.message-assistant .error-block').count()) === 0, 'a failure block shows');
  const shown = (await replyText()).replace(/\s+/g, ' ');
  const stored = (await storedReplyText(run.threadId)).replace(/\s+/g, ' ');
  expect(stored.length > 0, 'nothing was stored');
  // The shown reply is the stored Markdown rendered: every stored word shows, in order.
  const words = stored
    .replace(/[#*`|>-]/g, ' ')
    .split(' ')
    .filter(Boolean)
    .slice(0, 12);
  expect(
    words.every((word) => shown.includes(word)),
    `shown "${shown.slice(0, 80)}" lacks stored words`,
  );
  await page().waitForTimeout(400);
  expect((await replyText()).replace(/\s+/g, ' ') === shown, 'the reply grew after the stop');
  return run;
}

scenario('signs in', async () => {
  token = await signInSkippingOnboarding(suite.service, page(), suite.web, 'features@example.com');
});

scenario('the Stop button stops a long reply and keeps what it said', async () => {
  await newChat();
  expect((await page().getByRole('button', { name: 'Stop response' }).count()) === 0, 'Stop shows at rest');
  await chat.send(LONG);
  const stop = page().getByRole('button', { name: 'Stop response' });
  await stop.waitFor();
  await waitForWords(15);
  await suite.shot('stop-button');
  await stop.click();
  await expectStoppedAndKept();
  await page().getByRole('button', { name: 'Send message' }).waitFor();
});

scenario('Escape stops a reply that was re-attached after a reload', async () => {
  await newChat();
  await chat.send(LONG);
  await waitForWords(10);
  await page().reload();
  // The reply goes on after the reload; Escape stops it from anywhere in the window.
  await page().getByRole('button', { name: 'Stop response' }).waitFor();
  await waitForWords(15);
  await page().keyboard.press('Escape');
  await expectStoppedAndKept();
});

scenario(
  'the search box finds a conversation by a word of a message and opens it at that message',
  async () => {
    await newChat();
    await chat.send('Where did I put the marmalade recipe?');
    await chat.waitForReplyDone();
    for (const filler of ['first filler question', 'second filler question', 'third filler question']) {
      await chat.send(filler);
      await chat.waitForReplyDone();
    }
    await newChat();
    await page().keyboard.press(`${mod}+K`);
    const box = page().getByRole('searchbox', { name: 'Search conversations' });
    expect(await box.evaluate((el) => el === document.activeElement), 'the shortcut did not focus the box');
    await box.fill('marma');
    const result = page().locator('.search-hit').filter({ hasText: 'marmalade' }).first();
    await result.waitFor();
    expect(
      (await result.locator('mark').first().innerText()).toLowerCase() === 'marmalade',
      'no marked match',
    );
    await page().getByRole('status').filter({ hasText: 'conversation' }).first().waitFor();
    await suite.shot('search-results');
    await expectNoAxeViolations(page(), 'the search box with results');
    await result.getByRole('button').click();
    const found = page().locator('.message-user[data-find-current]');
    await found.waitFor();
    expect(
      (await found.innerText()).includes('marmalade'),
      'the highlighted row is not the matching message',
    );
    const inView = await found.evaluate((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    });
    expect(inView, 'the matching message is not in view');
    await suite.shot('search-opened');
  },
);

scenario('search never shows an incognito conversation', async () => {
  await newChat();
  await page().getByRole('button', { name: 'Turn on anonymous mode' }).click();
  await chat.send('a private note about quinces');
  await chat.waitForReplyDone();
  const { results } = await api('GET', '/conversations/search?q=quinces');
  expect(results.length === 0, 'the incognito conversation was found');
  // The switch stays on for new chats: turn it off again in a fresh one.
  await newChat();
  await page().getByRole('button', { name: 'Anonymous mode on — turn off' }).click();
  await page().getByRole('button', { name: 'Turn on anonymous mode' }).waitFor();
});

scenario('Export as Markdown downloads the conversation with its code and steps', async () => {
  await newChat();
  await chat.send('Please look up my notes and show python code');
  await chat.waitForReplyDone();
  await page().getByRole('button', { name: 'Conversation actions' }).click();
  await page()
    .getByRole('menuitem', { name: /Export as Markdown/ })
    .waitFor();
  await expectNoAxeViolations(page(), 'the conversation menu with the export');
  const [download] = await Promise.all([
    page().waitForEvent('download'),
    page()
      .getByRole('menuitem', { name: /Export as Markdown/ })
      .click(),
  ]);
  expect(download.suggestedFilename().endsWith('.md'), `file named ${download.suggestedFilename()}`);
  const markdown = readFileSync(await download.path(), 'utf8');
  const run = await latestRun();
  const stored = await storedReplyText(run.threadId);
  expect(markdown.startsWith('# '), 'no title');
  expect(/_Exported \d{4}-\d\d-\d\d \d\d:\d\d_/.test(markdown), 'no date');
  expect(
    markdown.includes('## You\n\nPlease look up my notes and show python code'),
    'the question is missing',
  );
  expect(markdown.includes('## Tavrin'), 'no reply heading');
  expect(markdown.includes('**Steps**\n\n- `'), 'no steps list');
  expect(/```python\n[\s\S]*?\n```/.test(markdown), 'the code block is not intact');
  expect(markdown.includes(stored.trim().split('\n')[0]), 'the reply text is not there');
});

scenario('each keyboard shortcut does its job', async () => {
  await page().keyboard.press(`${mod}+Shift+O`);
  await page().getByRole('heading', { name: 'New chat' }).waitFor();
  await page()
    .locator('body')
    .click({ position: { x: 600, y: 10 } });
  await page().keyboard.press('Shift+Escape');
  expect(
    await page().evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Message'),
    'Shift+Escape did not focus the message box',
  );
  await page().keyboard.press(`${mod}+Shift+S`);
  await page().locator('.sidebar.collapsed').waitFor();
  await page().keyboard.press(`${mod}+K`);
  await page().getByRole('searchbox', { name: 'Search conversations' }).waitFor();
  await page().keyboard.press(`${mod}+Shift+S`);
  await page().locator('.sidebar.collapsed').waitFor();
  await page().keyboard.press(`${mod}+Shift+S`);
  await page().locator('.sidebar:not(.collapsed)').waitFor();
  await page().keyboard.press(`${mod}+/`);
  const sheet = page().getByRole('dialog', { name: 'Keyboard shortcuts' });
  await sheet.waitFor();
  for (const label of ['New chat', 'Search conversations', 'Stop the response', 'Open settings']) {
    expect((await sheet.getByText(label).count()) === 1, `the sheet lacks ${label}`);
  }
  await suite.shot('shortcut-sheet');
  await expectNoAxeViolations(page(), 'the keyboard shortcuts sheet');
  await page().keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });
  await page().keyboard.press(`${mod}+Comma`);
  const close = page().getByRole('button', { name: 'Close settings' });
  await close.waitFor();
  await close.click();
  await close.waitFor({ state: 'detached' });
  // Every control with a shortcut announces it.
  for (const [role, name, keys] of [
    ['button', 'New chat', `${mod}+Shift+O`],
    ['searchbox', 'Search conversations', `${mod}+K`],
    ['button', 'Settings', `${mod}+,`],
  ]) {
    const announced = await page().getByRole(role, { name }).first().getAttribute('aria-keyshortcuts');
    expect(announced === keys, `${name} announces ${announced}`);
  }
});

await runBrowserSuite({
  service: { paceMs: 25 },
  shots: 'chat-features',
  scenarios,
  prepare: (s) => {
    suite = s;
    chat = chatPage(s.page);
  },
});
