// A new user's first run in the desktop window: a fresh account and a fresh installation, so the
// onboarding shows; it is walked from the welcome to the reveal with the keyboard only, the Claude export
// going through the recommended card, Linear connected by key and Attio approved on the service's consent
// page in the user's browser (the stand-in xdg-open). Then the standing rules it revealed, and the
// connectors dialog: disconnect with confirmation, a key connector and a browser sign-in connector. Last,
// a second new account that syncs nothing is let through without the reveal. Every screen is shot at
// the window's default size and at 1280 px wide.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder), TAVRIN_STANDIN_DIR and
// TAVRIN_STANDIN_HOLD (shared with the stand-in browser); TAVRIN_SERVICE_BIN when not the test build's.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  App,
  buttonNamed,
  click,
  requiredEnv as env,
  sleep,
  waitUntil,
  writeSessionFile,
  COMPOSER,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import {
  KEY,
  clickInRuleCard,
  clickRow as clickRowIn,
  connectorRows as readRows,
  eventually,
  expectTexts as expectTextsIn,
  keyboard,
  rowIs,
  windowShots,
} from './first-run.window.mjs';

const binary = env('TAVRIN_HOST_BIN');
const home = env('HOME');
const standInDir = env('TAVRIN_STANDIN_DIR');
const hold = env('TAVRIN_STANDIN_HOLD');
const artifacts = join(env('TAVRIN_ARTIFACTS'), 'desktop-first-run');
mkdirSync(artifacts, { recursive: true });

const LINEAR_KEY = 'lin_api_firstrun0123456789abcdefgh';
const TAUGHT = 'Always write the commit message in the imperative mood';
const EXTRA = 'Always answer in British English';

const service = await startService({ port: 3847, testControls: true });
let app = null;
let bearer = '';
const results = [];

const page = (script, ...args) => app.session.run(script, ...args);
const until = (script, what, timeoutMs = 60000) => waitUntil(app.session, script, what, timeoutMs);
const has = (text) => `return document.body.innerText.includes(${JSON.stringify(text)});`;
const lacks = (text) => `return !document.body.innerText.includes(${JSON.stringify(text)});`;
const waitText = (text, timeoutMs) => until(has(text), JSON.stringify(text), timeoutMs);
const bodyText = () => page('return document.body.innerText;');
const keys = () => keyboard(app.session);
const focusOn = (title) => keys().focusOn(title);
const expectTexts = (texts) => expectTextsIn(app.session, texts);
const connectorRows = () => readRows(app.session);
const clickRow = (name, label) => clickRowIn(app.session, name, label);
const clickInCard = (rule, label) => clickInRuleCard(app.session, rule, label);
let shotAt = async () => undefined;

async function check(name, body) {
  try {
    await body();
  } catch (error) {
    await shotAt('failed', [null]).catch(() => undefined);
    throw error;
  }
  results.push(name);
  console.log(`ok - ${name}`);
}

// ---------- the export the recommended card takes ----------

function claudeExport() {
  const conversation = (n) => ({
    uuid: `first-run-${n}`,
    name: `Refactor the settings page ${n}`,
    created_at: `2026-11-1${n}T09:00:00Z`,
    updated_at: `2026-11-1${n}T09:30:00Z`,
    chat_messages: [
      {
        sender: 'human',
        text: 'Split the React component. Never use default exports. Always run the linter before committing.',
      },
      { sender: 'assistant', text: 'Done.' },
    ],
  });
  return JSON.stringify([1, 2, 3, 4, 5, 6].map(conversation));
}

/** The stand-in browser's log has the line, at least so many times. */
async function waitForLog(line, times = 1) {
  await eventually(() => {
    const log = existsSync(join(standInDir, 'xdg-open.log'))
      ? readFileSync(join(standInDir, 'xdg-open.log'), 'utf8')
      : '';
    return log.split('\n').filter((entry) => entry === line).length >= times;
  }, `the stand-in browser's "${line}"`);
}

const REVEAL = "document.querySelector('.onboarding-actions button')";
const named = (name) => `//button[normalize-space(.)="${name}"]`;
const PERCENT = "return document.querySelector('[role=progressbar]').getAttribute('aria-valuenow');";

// ---------- the walk ----------

try {
  const tokens = await service.control('sign-in', { email: 'first-run@example.com' });
  bearer = tokens.accessToken;
  writeSessionFile(tokens, home);
  // Six sessions distilled one every 15 s: the progress screen is seen reading long before it is ready.
  await service.control('slow-mining', { ms: 90000 });

  app = await App.launch(binary);
  const shots = await windowShots(app.session, artifacts);
  // Every screen worth a screenshot is also checked by axe-core, at the window's own size.
  shotAt = async (name, widths) => {
    await shots(name, widths);
    if (name !== 'failed') await expectNoWindowAxeViolations(app.session, name);
  };

  await check('a new account on a fresh installation is welcomed with the sample rule', async () => {
    await waitText('already taught them.');
    await sleep(1500); // the first paint of a fresh window comes a little after the page is ready
    assert.equal(await page("return localStorage.getItem('tavrin.onboarded');"), null);
    await expectTexts([
      'Tavrin',
      'Skip for now',
      "Your agents, held to the rules you've\nalready taught them.",
      'Tavrin reads your past AI coding sessions, surfaces the rules you keep re-teaching your agents — with receipts — and enforces them on every future run, on any model.',
      "Here's what you'll see about your agents:",
      'example',
      'Never create barrel files (index.ts re-exports).',
      '4× sessions',
      '“no barrel files — I keep telling you this”',
      'Enforced on your next run',
      "Let's find yours",
    ]);
    assert.equal(
      await page('return !!document.querySelector(\'[aria-label="Example standing rule"]\');'),
      true,
    );
    await shotAt('welcome');
  });

  await check(
    'the welcome and teach steps work from the keyboard; Ctrl+Enter enforces the rule',
    async () => {
      await keys().tabTo("Let's find yours");
      await keys().press(KEY.enter);
      await waitText('Teach one rule right now.');
      await focusOn('Teach one rule right now.');
      await expectTexts([
        'Back',
        'What are you tired of repeating to your AI? Type it and it’s enforced on every run, starting now — no waiting on anything.',
        'Enforce it',
        'Skip',
      ]);
      const field = await page(
        'const f = document.querySelector(\'textarea[aria-label="A rule to enforce"]\'); return f && { placeholder: f.placeholder, max: f.maxLength, rows: f.rows };',
      );
      assert.deepEqual(field, {
        placeholder: 'e.g. Always run the tests before saying a task is done.',
        // The 500-character limit is counted in characters by the page, not by the field's UTF-16 maxLength.
        max: -1,
        rows: 2,
      });
      assert.equal(await keys().tabTo('A rule to enforce'), 1);
      await keys().type(TAUGHT);
      // Plain Enter starts a new line and saves nothing.
      await keys().press(KEY.enter);
      assert.equal(await page(lacks('That’s the whole idea.')), true, 'plain Enter saved the rule');
      await keys().press(KEY.backspace);
      await shotAt('teach');
      await keys().chord(KEY.control, KEY.enter);
      await waitText('That’s the whole idea.');
      await focusOn('That’s the whole idea.');
      await expectTexts([
        'Enforced on every run',
        TAUGHT,
        'Your agents are now held to that rule — on any model, every run. Next, we’ll read your history and surface the rules you keep repeating without realizing it.',
        'Find the rest from my history',
      ]);
      assert.equal(await page(lacks('Back')), true, 'the done phase has a Back');
      const { enforced } = await service.json('GET', '/me/rules', { token: bearer });
      assert.deepEqual(
        enforced.map((entry) => entry.rule),
        [TAUGHT],
      );
      await shotAt('taught');
    },
  );

  await check('the segment step: back shows an empty teach form; a choice by keyboard', async () => {
    assert.equal(await keys().tabTo('Find the rest from my history'), 1);
    await keys().press(KEY.enter);
    await waitText('How do you work with AI?');
    await focusOn('How do you work with AI?');
    await expectTexts([
      'This just points us at the fastest source of your history.',
      'I code with AI agents',
      'Claude Code, Codex, Wispr Flow… — your local sessions become rules instantly.',
      'Mostly ChatGPT / Claude',
      "Bring your chat history — we'll mine it for your standing rules.",
      'Both — I code and chat with AI',
      "We'll pull rules from your coding sessions and your chat history.",
    ]);
    await shotAt('segment');
    await keys().tabTo('Back');
    await keys().press(KEY.enter);
    await waitText('Teach one rule right now.');
    await focusOn('Teach one rule right now.');
    assert.equal(
      await page('return document.querySelector(\'textarea[aria-label="A rule to enforce"]\').value;'),
      '',
    );
    await keys().tabTo('Skip');
    await keys().press(KEY.enter);
    await waitText('How do you work with AI?');
    await focusOn('How do you work with AI?');
    await keys().tabTo(/^Mostly ChatGPT \/ Claude/);
    await keys().press(KEY.space);
    await waitText('Connect your history');
    await focusOn('Connect your history');
  });

  await check('the chat segment ranks the Claude export first; its card takes the export', async () => {
    await expectTexts([
      "Ranked by how fast you'll see your rules. Pick one — you can add the others later.",
      'Fastest · recommended',
      'up to ~48h',
      'Settings → Privacy → Export data',
      'The export emailed to you — usually within minutes.',
      'Settings → Data controls → Export data',
      'The export emailed when ready — often within a couple of hours, up to ~48h.',
      'Upload your Claude export',
      'Upload your ChatGPT export',
    ]);
    const titles = await page(
      "return [...document.querySelectorAll('.onboarding-cards h3')].map((h) => h.innerText.trim());",
    );
    assert.equal(titles[0], 'Import your Claude history');
    assert.equal(titles[1], 'Import your ChatGPT history');
    assert.match(titles[2], /^Local coding sessions/);
    assert.equal(
      (await bodyText()).match(/recommended/g)?.length,
      1,
      'more than one card is marked recommended',
    );
    await shotAt('source');
    // The upload button is reached by keyboard; the file itself comes as the system's chooser hands it over.
    await keys().tabTo('Upload your Claude export');
    const file = join(home, 'conversations.json');
    writeFileSync(file, claudeExport());
    const input = await page(
      "const input = [...document.querySelectorAll('.import-card input[type=file]')][0]; return input ? input.accept : null;",
    );
    assert.equal(input, '.zip,.json,application/zip,application/json');
    const [first] = await app.session.call('POST', '/elements', {
      using: 'css selector',
      value: '.import-card input[type=file]',
    });
    await app.session.call('POST', `/element/${Object.values(first)[0]}/value`, { text: file });
    await waitText('Connect your work tools');
    await focusOn('Connect your work tools');
  });

  await check('the connect step: Linear by key with Enter, Attio approved in the browser', async () => {
    await expectTexts([
      'Optional — while we read your history, connect Linear or Attio so Tavrin knows what you’re actually working on. You can always do this later in Connectors.',
      'Linear',
      "Your issues and projects — so rules and context reflect what you're shipping.",
      'Linear → Settings → Security & access → Personal API keys',
      'Connect Linear',
      'Attio',
      "Your CRM records — who you work with and what you're building for them.",
      'Connect Attio',
      'See my standing rules',
    ]);
    assert.equal(await page(lacks('Back')), true, 'the connect step has a Back');
    await shotAt('connect');
    assert.equal(await keys().tabTo('Linear API key'), 1);
    assert.equal(await page('return document.activeElement.placeholder;'), 'Paste your Linear API key');
    await keys().type(LINEAR_KEY);
    await keys().press(KEY.enter);
    await until(
      "return [...document.querySelectorAll('.connector-card-connected h3')].some((h) => h.innerText === 'Linear');",
      'Linear connected',
    );
    writeFileSync(hold, '');
    await keys().tabTo('Connect Attio');
    await keys().press(KEY.enter);
    await waitText('Waiting for Attio…');
    await waitForLog('consent page shown');
    await shotAt('connect-waiting');
    rmSync(hold);
    await until(
      "return [...document.querySelectorAll('.connector-card-connected h3')].some((h) => h.innerText === 'Attio');",
      'Attio connected after the approval',
    );
    await waitForLog('allowed');
    assert.match(readFileSync(join(standInDir, 'consent-page-1.html'), 'utf8'), /Connect Attio to Tavrin/);
    const { connections } = await service.json('GET', '/connections', { token: bearer });
    const on = connections
      .filter((entry) => entry.connected)
      .map((entry) => entry.id)
      .sort();
    assert.deepEqual(on, ['attio', 'linear']);
    await shotAt('connect-done');
  });

  await check('the progress screen follows the memory until it is ready', async () => {
    await keys().tabTo('See my standing rules');
    await keys().press(KEY.enter);
    await waitText('Reading your history…');
    await focusOn('Reading your history…');
    await expectTexts([
      'We’re distilling your sessions into memory. This continues in the background — you don’t have to wait here.',
      'sessions found',
      'distilled',
      'concepts',
    ]);
    await waitText('Claude · 6');
    // Some distilled, not all: the bar is held between 8 and 96 and the reveal offers what there is.
    await waitText('Show me what you have so far →');
    const percent = Number(await page(PERCENT));
    assert.ok(percent >= 8 && percent <= 96, `the bar stands at ${percent}`);
    await expectTexts(['Still distilling — new patterns will keep appearing as it finishes.']);
    await shotAt('reading');
    await waitText('Your memory is ready', 120000);
    await until(lacks('Still distilling'), 'the note gone');
    await expectTexts([
      'We distilled your past work into memory. Here’s the start of what we found.',
      'See what we found →',
    ]);
    assert.equal(await page(PERCENT), '100');
    await shotAt('ready');
  });

  await check('the reveal opens the standing rules with the mined and the taught rules', async () => {
    await keys().tabTo('See what we found →');
    await keys().press(KEY.enter);
    await until(
      "return [...document.querySelectorAll('[role=dialog]')].some((d) => d.innerText.includes('Your standing rules'));",
      'the rules',
    );
    assert.equal(await page("return localStorage.getItem('tavrin.onboarded');"), '1');
    await waitText('Never use default exports.');
    await expectTexts([
      'Your standing rules',
      'From 6 sessions across Claude, here are the rules you keep giving your agents. Accept the ones you want enforced on every run — on any model.',
      'Always run the linter before committing.',
      '6× sessions',
      'Enforce this',
      'Dismiss',
      'Enforced on every run · 1',
      TAUGHT,
      "Your rules travel with you into every Tavrin session — on any machine, held to what you've already said.",
      "Let's build",
    ]);
    await shotAt('revealed');
  });

  await check('rules: enforce one, dismiss another, add and remove an enforced rule', async () => {
    await clickInCard('Never use default exports.', 'Enforce this');
    await until(
      "return [...document.querySelectorAll('.enforced-row')].some((r) => r.innerText.includes('Never use default exports.'));",
      'the enforced rule listed',
    );
    await clickInCard('Always run the linter before committing.', 'Dismiss');
    await until("return document.querySelectorAll('.rule-card').length === 0;", 'no rule card left');
    await keys().tabTo('Add a rule');
    await keys().type(EXTRA);
    await keys().press(KEY.enter);
    await waitText('added by you');
    await shotAt('rules-decided');
    await click(app.session, buttonNamed(`Remove: ${EXTRA}`));
    await until(lacks(EXTRA), 'the added rule removed');
    const snapshot = await eventually(async () => {
      const rules = await service.json('GET', '/me/rules', { token: bearer });
      const texts = rules.enforced.map((entry) => entry.rule).sort();
      return rules.rules.length === 0 && texts.length === 2 ? texts : null;
    }, 'the service to hold the decisions');
    assert.deepEqual(snapshot, [TAUGHT, 'Never use default exports.'].sort());
    await click(app.session, `//button[normalize-space(.)="Let's build"]`);
    await until("return !document.querySelector('[role=dialog]');", 'the rules closed');
    await until(`return !!document.querySelector('${COMPOSER}');`, 'the layout');
    await shotAt('layout');
  });

  await check(
    'connectors: disconnect asks first; a key connector and a browser sign-in connect',
    async () => {
      await click(app.session, buttonNamed('Connectors'));
      await waitText('Connect services so Tavrin can act on your behalf.');
      const rows = await connectorRows();
      assert.deepEqual(rows.Linear, 'Connected|Disconnect');
      assert.deepEqual(rows.Attio, 'Connected|Disconnect');
      assert.deepEqual(rows.GitHub, 'Not connected|Connect');
      assert.deepEqual(rows.Notion, 'Not connected|Connect');
      await shotAt('connectors');

      await clickRow('Linear', 'Disconnect');
      await waitText('Disconnect Linear?');
      await expectTexts(['Tavrin will no longer be able to use this connector until you reconnect it.']);
      await shotAt('connectors-confirm');
      await click(app.session, buttonNamed('Cancel'));
      await until(
        "return document.querySelectorAll('[role=alertdialog]').length === 0;",
        'the question gone',
      );
      assert.equal((await connectorRows()).Linear, 'Connected|Disconnect');
      await clickRow('Linear', 'Disconnect');
      await waitText('Disconnect Linear?');
      await click(app.session, "//*[@role='alertdialog']//button[normalize-space(.)='Disconnect']");
      await until(rowIs('Linear', 'Not connected|Connect'), 'Linear disconnected');

      await clickRow('Notion', 'Connect');
      await until(
        "return document.activeElement?.getAttribute('aria-label') === 'Notion API key';",
        'the key field focused',
      );
      await expectTexts(['Connect Notion', 'Save', 'Cancel']);
      await keys().type('ntn_firstrun0123456789abcdefgh');
      await shotAt('connectors-key-form');
      await keys().press(KEY.enter);
      await until(rowIs('Notion', 'Connected|Disconnect'), 'Notion connected');

      writeFileSync(hold, '');
      await clickRow('GitHub', 'Connect');
      await waitText('in your browser — this updates automatically when you’re done.');
      assert.equal((await connectorRows()).GitHub, 'Not connected|Cancel');
      await waitForLog('consent page shown', 2);
      await shotAt('connectors-waiting');
      rmSync(hold);
      await until(rowIs('GitHub', 'Connected|Disconnect'), 'GitHub connected after the approval');
      const { connections } = await service.json('GET', '/connections', { token: bearer });
      const on = connections
        .filter((entry) => entry.connected)
        .map((entry) => entry.id)
        .sort();
      assert.deepEqual(on, ['attio', 'github', 'notion']);
      await shotAt('connectors-done');
      await keys().press(KEY.escape);
      await until("return !document.querySelector('[role=dialog]');", 'the connectors closed');
    },
  );

  await check(
    'with nothing synced, the progress screen lets the user through without the reveal',
    async () => {
      // Another new account on an installation that has not finished an onboarding yet.
      writeSessionFile(await service.control('sign-in', { email: 'syncs-nothing@example.com' }), home);
      await page("localStorage.removeItem('tavrin.onboarded'); location.reload(); return true;");
      await waitText('already taught them.');
      await click(app.session, named("Let's find yours"));
      await click(app.session, named('Skip'));
      await click(app.session, "//button[starts-with(normalize-space(.), 'I code with AI agents')]");
      await waitText('Connect your history');
      const first = await page(
        "const card = document.querySelector('.onboarding-cards > *'); return card.innerText;",
      );
      assert.match(first, /^Local coding sessions/);
      assert.ok(first.includes('Instant · recommended') || first.includes('INSTANT · RECOMMENDED'), first);
      await click(
        app.session,
        "//*[contains(@class,'onboarding-cards')]/*[1]//button[normalize-space(.)='Continue →' or normalize-space(.)='Watch it sync →']",
      );
      await waitText('Connect your work tools');
      await click(app.session, named('See my standing rules'));
      await waitText('Connecting to your sources…');
      assert.equal(
        await page(`return ${REVEAL}.disabled;`),
        true,
        'the reveal is offered before anything arrived',
      );
      assert.equal(await page(`return ${REVEAL}.innerText.trim();`), 'Reading…');
      await waitText(
        'Nothing syncing yet on this computer — you can add sources any time from Settings.',
        60000,
      );
      await shotAt('nothing-synced');
      await click(app.session, named('Continue to Tavrin →'));
      await until(`return !!document.querySelector('${COMPOSER}');`, 'the layout');
      assert.equal(await page("return document.querySelectorAll('[role=dialog]').length;"), 0);
      assert.equal(await page("return localStorage.getItem('tavrin.onboarded');"), '1');
    },
  );
} finally {
  await app?.quit();
  await service.stop();
}
console.log(`${results.length} passed, 0 failed`);
