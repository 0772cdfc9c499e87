// History import end to end in browser mode: headless Chromium against the interface served by
// `tavrin --web` (or build/ui-dist), talking to a real `tavrin-service --test-controls` on the port the
// browser-mode client uses (3847). The exports are made here: ChatGPT-shaped (conversation trees) and
// Claude-shaped (flat message lists), as zips with media beside the JSON and as bare JSON files.
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
import { expectNoAxeViolations } from '../support/axe.mjs';
import { expect, runBrowserSuite, signInSkippingOnboarding } from '../support/browser-suite.mjs';
import { makeZip } from '../support/zip-maker.mjs';

const EMAIL = 'import-e2e@example.com';
let service = null;
let web = '';
let page = null;
let shot = null;
const workers = [];

const dialog = () => page.getByRole('dialog', { name: 'Import history' });
const dropZone = (label) => dialog().getByRole('button', { name: `Drop your ${label} export .zip here` });
const alertLine = () => dialog().getByRole('alert');

function chatgptConversation(id, title, question) {
  const mapping = {
    root: { id: 'root', message: null, parent: null, children: [`${id}-u`] },
    [`${id}-u`]: {
      id: `${id}-u`,
      parent: 'root',
      children: [`${id}-a`],
      message: {
        id: `${id}-u`,
        author: { role: 'user' },
        content: { content_type: 'text', parts: [question] },
      },
    },
    [`${id}-a`]: {
      id: `${id}-a`,
      parent: `${id}-u`,
      children: [],
      message: {
        id: `${id}-a`,
        author: { role: 'assistant' },
        content: { content_type: 'text', parts: ['Sure.'] },
      },
    },
  };
  return {
    id,
    conversation_id: id,
    title,
    create_time: 1765800000,
    update_time: 1765800100,
    mapping,
    current_node: `${id}-a`,
  };
}

function claudeConversation(uuid, name, question) {
  return {
    uuid,
    name,
    created_at: '2026-11-02T10:00:00Z',
    updated_at: '2026-11-02T10:05:00Z',
    chat_messages: [
      { sender: 'human', text: question },
      { sender: 'assistant', text: 'Done.' },
    ],
  };
}

/** Media the export carries beside the conversations; never inflated by the reader. */
function media(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7919) & 0xff;
  return bytes;
}

const file = (name, data, mimeType = 'application/zip') => ({ name, mimeType, buffer: Buffer.from(data) });

async function openImport() {
  await page.getByRole('button', { name: 'Import history', exact: true }).click();
  await dialog().waitFor();
}

/** Gives the file through the file chooser the drop zone opens, as a user would. */
async function chooseThroughDropZone(label, payload) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dropZone(label).click()]);
  await chooser.setFiles(payload);
}

/** Resolves at the next load of the conversation list. */
const listReload = () =>
  page.waitForRequest(
    (request) => request.method() === 'GET' && new URL(request.url()).pathname === '/sessions',
    {
      timeout: 30000,
    },
  );

async function expectResult(label, counts) {
  await dialog().getByText(`Imported your ${label} history.`).waitFor();
  await dialog().getByText(counts).waitFor();
}

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('a ChatGPT export zip: counts, the refreshed list, the standing rules after closing', async () => {
  await signInSkippingOnboarding(service, page, web, EMAIL);
  await openImport();
  await shot('01-idle');
  const conversations = [
    chatgptConversation('gpt-1', 'Packing list for Lisbon', 'What should I pack for Lisbon in March?'),
    chatgptConversation('gpt-2', 'Sourdough timing', 'How long should sourdough proof overnight?'),
  ];
  const zip = makeZip([
    { name: 'user.json', data: '{"email":"someone@example.com"}' },
    { name: 'file-0001-photo.jpg', data: media(3_000_000) },
    { name: 'Export 2026-12-01/conversations.json', data: JSON.stringify(conversations), method: 'deflate' },
    { name: 'chat.html', data: '<html></html>', method: 'deflate' },
  ]);
  const reloaded = listReload();
  await chooseThroughDropZone('ChatGPT', file('chatgpt-export.zip', zip));
  await expectResult('ChatGPT', '2 added · 0 updated · 0 already had');
  // The notice made the sidebar load its list again.
  await reloaded;
  await shot('02-done');
  expect(
    workers.some((url) => url.includes('export-worker')),
    `the export was not read in a worker (workers: ${workers.join(', ') || 'none'})`,
  );

  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  const rules = page.getByRole('dialog', { name: 'Your standing rules' });
  await rules.waitFor();
  await rules.getByRole('button', { name: 'Close' }).click();
  await rules.waitFor({ state: 'detached' });
});

scenario('a Claude export as bare JSON, then the same again reads as already had', async () => {
  await openImport();
  await dialog().getByRole('radio', { name: 'Claude' }).check();
  const json = JSON.stringify([
    claudeConversation('cl-1', 'Refactor the parser', 'Always write tests first, then refactor the parser.'),
    claudeConversation('cl-2', 'Release notes', 'Draft release notes; always write tests first.'),
  ]);
  await chooseThroughDropZone('Claude', file('conversations.json', json, 'application/json'));
  await expectResult('Claude', '2 added · 0 updated · 0 already had');
  await dialog().getByRole('button', { name: 'Import another' }).click();
  expect(await dialog().getByRole('radio', { name: 'Claude' }).isChecked(), 'the chosen source was not kept');
  await chooseThroughDropZone('Claude', file('conversations.json', json, 'application/json'));
  await expectResult('Claude', '0 added · 0 updated · 2 already had');
  await dialog().getByRole('button', { name: 'Done' }).click();
  // Each close after an import opens the standing rules.
  const rules = page.getByRole('dialog', { name: 'Your standing rules' });
  await rules.waitFor();
  await rules.getByRole('button', { name: 'Close' }).click();
});

scenario('an export split into several conversations files sends every one and sums the counts', async () => {
  await openImport();
  // The source chosen last time is still chosen.
  expect(
    await dialog().getByRole('radio', { name: 'Claude' }).isChecked(),
    'the chosen source did not survive closing',
  );
  await dialog().getByRole('radio', { name: 'ChatGPT' }).check();
  const pieces = [
    [
      chatgptConversation('split-1', 'Split one', 'one?'),
      chatgptConversation('split-2', 'Split two', 'two?'),
    ],
    [chatgptConversation('split-3', 'Split three', 'three?')],
    [chatgptConversation('gpt-1', 'Packing list for Lisbon', 'What should I pack for Lisbon in March?')],
  ];
  const zip = makeZip(
    [
      { name: 'conversations-000.json', data: JSON.stringify(pieces[0]), method: 'deflate' },
      { name: 'file-0002-video.mp4', data: media(500_000) },
      { name: 'conversations-001.json', data: JSON.stringify(pieces[1]), method: 'deflate' },
      { name: 'conversations-002.json', data: JSON.stringify(pieces[2]) },
    ],
    { zip64: true },
  );
  await chooseThroughDropZone('ChatGPT', file('export-split.ZIP', zip));
  await expectResult('ChatGPT', '3 added · 0 updated · 1 already had');
  await dialog().getByRole('button', { name: 'Import another' }).click();
});

scenario('failures show their texts and leave the zone ready for another file', async () => {
  const cases = [
    [file('notes.zip', 'these are my notes, not an archive'), "That doesn't look like a valid .zip export."],
    [
      file('export.zip', makeZip([{ name: 'user.json', data: '{}' }])),
      "That zip doesn't contain a conversations.json. Use the export .zip you downloaded from ChatGPT or Claude.",
    ],
    [file('empty.json', '[]', 'application/json'), 'Nothing was imported'],
    [file('broken.json', 'not json', 'application/json'), null],
  ];
  for (const [payload, text] of cases) {
    await chooseThroughDropZone('ChatGPT', payload);
    await alertLine().waitFor();
    const shown = await alertLine().textContent();
    // The service's own refusal text is whatever it says; the others are fixed.
    expect(text === null ? shown.length > 0 : shown.includes(text), `${payload.name}: alert read "${shown}"`);
  }
  await shot('04-error');
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  await dialog().waitFor({ state: 'detached' });
  // The split export was imported before these failures: this close is the first since, so the rules open.
  const rules = page.getByRole('dialog', { name: 'Your standing rules' });
  await rules.waitFor();
  await rules.getByRole('button', { name: 'Close' }).click();
  await rules.waitFor({ state: 'detached' });
});

scenario('closing while the upload runs does not stop it: the outcome shows when opened again', async () => {
  await service.control('delay', { ms: 2500, path: '/ingest/upload', method: 'POST', count: 1 });
  await openImport();
  const json = JSON.stringify([claudeConversation('late-1', 'Late arrival', 'Keep answers short.')]);
  const reloaded = listReload();
  await chooseThroughDropZone('ChatGPT', file('late.json', json, 'application/json'));
  await dialog().getByText('Uploading conversations…').waitFor();
  await dialog().getByRole('progressbar', { name: 'Import progress' }).waitFor();
  await shot('03-uploading');
  expect(
    await dialog().getByRole('button', { name: 'Working…' }).isDisabled(),
    'Cancel was usable while busy',
  );
  await dialog().getByRole('button', { name: 'Close import' }).click();
  await dialog().waitFor({ state: 'detached' });
  // The notice still reloads the list once the upload ends.
  await reloaded;
  await openImport();
  // The file is a Claude export sent from the ChatGPT card: its shape decides, and the dialog says so.
  await expectResult('Claude', '1 added · 0 updated · 0 already had');
  await dialog().getByText('This was a Claude export, not ChatGPT').waitFor();
  await dialog().getByRole('button', { name: 'Done' }).click();
  await page.getByRole('dialog', { name: 'Your standing rules' }).waitFor();
  await page
    .getByRole('dialog', { name: 'Your standing rules' })
    .getByRole('button', { name: 'Close' })
    .click();
});

scenario('the dialog at 800 px wide', async () => {
  await page.setViewportSize({ width: 800, height: 760 });
  await openImport();
  await shot('05-idle-800');
  await expectNoAxeViolations(page, 'the import dialog');
  await service.control('delay', { ms: 1500, path: '/ingest/upload', method: 'POST', count: 1 });
  // An export with no conversations is refused before anything is sent, so the delay waits for the next.
  await chooseThroughDropZone('ChatGPT', file('conversations.json', '[]', 'application/json'));
  await alertLine().waitFor();
  await shot('07-error-800');
  await expectNoAxeViolations(page, 'the import dialog with a refused file');
  const json = JSON.stringify([chatgptConversation('narrow-1', 'Narrow window', 'hi')]);
  await chooseThroughDropZone('ChatGPT', file('conversations.json', json, 'application/json'));
  await dialog().getByText('Uploading conversations…').waitFor();
  await shot('06-uploading-800');
  await expectResult('ChatGPT', '1 added · 0 updated · 0 already had');
  await shot('08-done-800');
  await expectNoAxeViolations(page, 'the import dialog after an import');
});

await runBrowserSuite({
  viewport: { width: 1280, height: 860 },
  shots: 'e2e-import',
  scenarios,
  prepare(suite) {
    ({ service, web } = suite);
    page = suite.page;
    shot = suite.shot;
    page.on('worker', (worker) => workers.push(worker.url()));
  },
});
