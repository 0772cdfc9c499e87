// Stopping a reply, exporting a conversation and the window's Chat menu in the desktop app: a signed-in
// `tavrin` started by WebKitWebDriver, against a real `tavrin-service --test-controls`. The export goes
// through the host's save command; TAVRIN_TEST_SAVE_FOLDER answers for the save dialog.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder), TAVRIN_TEST_SAVE_FOLDER;
// TAVRIN_SERVICE_BIN when not the test build's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  buttonNamed,
  click,
  invokeHost,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  sendMessage,
  sleep,
  waitUntil,
} from '../support/desktop-app.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import { stepReport } from '../support/step-report.mjs';

const binary = env('TAVRIN_HOST_BIN');
const saveFolder = env('TAVRIN_TEST_SAVE_FOLDER');
const shot = screenshotter(join(env('TAVRIN_ARTIFACTS'), 'desktop-chat-features'));
const { step: check, finish } = stepReport(shot);

const service = await startService({ port: 3847, testControls: true, paceMs: 40 });
let app = null;
let token = '';

const page = (script, ...args) => app.session.run(script, ...args);
const until = (script, what, timeoutMs = 60000) => waitUntil(app.session, script, what, timeoutMs);
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);
const api = (method, route) => service.json(method, route, { token });
const REPLY_DONE = `const box = document.querySelector('textarea[aria-label="Message"]');
  const users = document.querySelectorAll('.message-user');
  const last = users[users.length - 1];
  return box && !box.disabled && last && !last.querySelector('.delivery-badge');`;
const HEADING = "document.querySelector('.conversation-header h1')?.innerText";
const headingIs = (title) => `return ${HEADING} === ${JSON.stringify(title)};`;
const headingIsNot = (title) => `return !!${HEADING} && ${HEADING} !== ${JSON.stringify(title)};`;

try {
  await check('a stored session opens the signed-in window', async () => {
    app = await launchSignedIn(binary, { service, email: 'desktop-features@example.com' });
    token = JSON.parse(readFileSync(join(env('HOME'), '.tavrin', 'session.json'), 'utf8')).accessToken;
  });

  await check('the Stop button stops a long reply and keeps what it said', async () => {
    await sendMessage(app.session, 'tell me a long story please');
    await until(
      `const rows = document.querySelectorAll('.message-assistant');
       return (rows[rows.length - 1]?.innerText ?? '').split(/\\s+/).length > 15;`,
      'the reply to be under way',
    );
    await shot('stop-button');
    await click(app.session, buttonNamed('Stop response'));
    await until(REPLY_DONE, 'the turn to end');
    await accessible('a stopped reply');
    const { runs } = await api('GET', '/runs?limit=1');
    assert.equal(runs[0].state, 'cancelled');
    assert.equal(
      await page("return document.querySelectorAll('.message-assistant .error-block').length;"),
      0,
    );
  });

  await check('Export as Markdown saves the conversation through the host', async () => {
    await sendMessage(app.session, 'Please look up my notes and show python code');
    await until(REPLY_DONE, 'the reply', 90000);
    await click(app.session, buttonNamed('Conversation actions'));
    await click(app.session, "//*[@role='menuitem'][contains(normalize-space(.), 'Export as Markdown')]");
    await until(
      "return document.querySelector('.export-note')?.innerText === 'Exported';",
      'the export to be saved',
    );
    const files = readdirSync(saveFolder).filter((name) => name.endsWith('.md'));
    assert.equal(files.length, 1, `saved ${files.join(', ')}`);
    const markdown = readFileSync(join(saveFolder, files[0]), 'utf8');
    const title = await page(`return ${HEADING};`);
    assert.ok(markdown.startsWith(`# ${title}\n\n_Exported `), markdown.slice(0, 80));
    assert.ok(markdown.includes('## You\n\nPlease look up my notes and show python code'));
    assert.ok(/\*\*Steps\*\*\n\n- `/.test(markdown), 'no steps list');
    assert.ok(/```python\n[\s\S]*?\n```/.test(markdown), 'the code block is not intact');
    // A malformed request never reaches the dialog.
    const refused = await invokeHost(app.session, 'window:save-file', { suggestedName: 'x.md' });
    assert.equal(refused.error, 'Malformed save request');
  });

  await check('the Chat menu lists the shortcuts and its items reach the page', async () => {
    const menu = (await invokeHost(app.session, 'test:menu')).ok;
    const chat = menu.filter((row) => row.startsWith('Chat/'));
    assert.deepEqual(chat, [
      'Chat/New Chat',
      'Chat/Search Conversations…',
      'Chat/Toggle Sidebar',
      'Chat/---',
      'Chat/Settings…',
      'Chat/Keyboard Shortcuts',
    ]);
    assert.ok(menu.indexOf('Chat/New Chat') < menu.findIndex((row) => row.startsWith('Window/')));
    await invokeHost(app.session, 'test:activate-menu', { id: 'new-chat' });
    await until(headingIs('New chat'), 'a new chat');
    await invokeHost(app.session, 'test:activate-menu', { id: 'show-shortcuts' });
    await until("return !!document.querySelector('.shortcut-sheet');", 'the shortcut sheet');
    await shot('shortcut-sheet');
    await accessible('the shortcut sheet');
    await click(app.session, "//div[contains(@class,'shortcut-sheet')]//button[@aria-label='Close']");
    await until("return !document.querySelector('.shortcut-sheet');", 'the sheet to close');
  });

  await check('the keys work in the real window', async () => {
    // Back to the exported conversation, then the keyboard as a person would press it.
    await click(app.session, "//li[contains(@class,'recent')]//button[contains(@class,'recent-button')]");
    await until(headingIsNot('New chat'), 'the conversation');
    await click(app.session, '.message-scroll');
    execFileSync('xdotool', ['key', 'ctrl+shift+o']);
    await until(headingIs('New chat'), 'Ctrl+Shift+O to start a new chat');
    execFileSync('xdotool', ['key', 'ctrl+k']);
    await until(
      "return document.activeElement?.getAttribute('aria-label') === 'Search conversations';",
      'Ctrl+K to focus the search box',
    );
    execFileSync('xdotool', ['type', '--delay', '40', 'marmalade python']);
    execFileSync('xdotool', ['key', 'Escape', 'shift+Escape']);
    await until(
      "return document.activeElement?.getAttribute('aria-label') === 'Message';",
      'Shift+Escape to focus the message box',
    );
    execFileSync('xdotool', ['key', 'ctrl+slash']);
    await until("return !!document.querySelector('.shortcut-sheet');", 'Ctrl+/ to open the sheet');
    execFileSync('xdotool', ['key', 'Escape']);
    await until("return !document.querySelector('.shortcut-sheet');", 'Escape to close it');
    await sleep(200);
  });
} finally {
  await app?.quit();
  await service.stop();
  finish();
}
