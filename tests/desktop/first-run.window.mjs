// Driving the desktop window for the first-run suite the way its user would: keys pressed through the
// automation session's keyboard, the focus followed by name, screenshots of the real window at its
// default size and wider, and the texts and connector rows read off the page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { click, sleep, waitUntil } from '../support/desktop-app.mjs';

// ---------- the keyboard ----------

export const KEY = {
  tab: '\uE004',
  enter: '\uE007',
  space: ' ',
  backspace: '\uE003',
  escape: '\uE00C',
  control: '\uE009',
};

// The focused element's name as assistive technology would read it, more or less.
const FOCUSED_NAME = `
  const e = document.activeElement;
  if (!e || e === document.body) return '';
  return (e.getAttribute('aria-label') || e.innerText || e.value || '').trim();`;

/** Keys pressed through the automation session's input source, as a keyboard-only user would. */
export function keyboard(session) {
  const perform = (actions) =>
    session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  const press = (key) =>
    perform([
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key },
    ]);
  return {
    press,
    chord: (modifier, key) =>
      perform([
        { type: 'keyDown', value: modifier },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: modifier },
      ]),
    type: (text) =>
      perform(
        [...text].flatMap((c) => [
          { type: 'keyDown', value: c },
          { type: 'keyUp', value: c },
        ]),
      ),
    /** Tabs forward until the control named so has the focus; a control Tab never reaches fails. */
    async tabTo(name) {
      const seen = [];
      for (let presses = 0; presses < 40; presses++) {
        const focused = await session.run(FOCUSED_NAME);
        if (typeof name === 'string' ? focused === name : name.test(focused)) {
          console.log(`# ${presses} Tab presses to ${name}`);
          return presses;
        }
        seen.push(focused);
        await press(KEY.tab);
      }
      throw new Error(`Tab never reached ${name}; it went through ${JSON.stringify(seen)}`);
    },
    /** Waits until the element named so has the focus (a step just opened hands it to its title). */
    focusOn: (name) =>
      waitUntil(
        session,
        `return (() => { ${FOCUSED_NAME} })() === ${JSON.stringify(name)};`,
        `the focus on ${name}`,
        60000,
      ),
  };
}

// ---------- screenshots of the real window ----------

/**
 * Shoots the window as numbered PNGs in folder: at its default size and, unless told otherwise, at
 * 1280 px wide, then back to the default.
 */
export async function windowShots(session, folder) {
  const initial = await session.call('GET', '/window/rect');
  let count = 0;

  const resize = async (width) => {
    await session.call('POST', '/window/rect', { width, height: initial.height });
    await waitUntil(session, `return window.outerWidth === ${width};`, `the window ${width} px wide`, 60000);
  };
  // Two frames drawn in the page, then a moment for the window to show them: the page may have
  // changed a moment before the window repainted.
  const repainted = async () => {
    await session.runAsync(
      'await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;',
    );
    await sleep(600);
  };

  return async (name, widths = [null, 1280]) => {
    for (const width of widths) {
      if (width) await resize(width);
      await repainted();
      const rect = await session.call('GET', '/window/rect');
      count += 1;
      const file = join(folder, `${String(count).padStart(2, '0')}-${name}-${rect.width}.png`);
      const crop = `${rect.width}x${rect.height}+${Math.max(0, rect.x)}+${Math.max(0, rect.y)}`;
      execFileSync('import', ['-window', 'root', '-crop', crop, file]);
    }
    if (widths.some(Boolean)) await resize(initial.width);
  };
}

// ---------- what the page shows ----------

/** Every text is on the screen. */
export async function expectTexts(session, texts) {
  // innerText as shown, or the texts as written where a style changes their case (tags, badges).
  const { shown, written } = await session.run(
    "return { shown: document.body.innerText, written: document.body.textContent.replace(/\\s+/g, ' ') };",
  );
  for (const wanted of texts) {
    assert.ok(
      shown.includes(wanted) || written.includes(wanted),
      `missing ${JSON.stringify(wanted)} in:\n${shown}`,
    );
  }
}

const CONNECTOR_ROWS = `
  const rows = {};
  for (const row of document.querySelectorAll('.connector-row')) {
    const name = row.querySelector('.connector-row-name').innerText.trim();
    const status = row.querySelector('.connector-status').innerText.trim();
    const action = row.querySelector('.connector-row-action')?.innerText.trim() ?? '';
    rows[name] = status + '|' + action;
  }
  return rows;`;

/** The connectors dialog's rows by name, each as "{status}|{action}". */
export const connectorRows = (session) => session.run(CONNECTOR_ROWS);

/** A page script that answers whether the named row reads so. */
export const rowIs = (name, state) =>
  `return (() => { ${CONNECTOR_ROWS} })()[${JSON.stringify(name)}] === ${JSON.stringify(state)};`;

export async function clickRow(session, name, label) {
  await click(
    session,
    `//li[contains(@class,'connector-row')][.//span[normalize-space(.)='${name}']]//button[normalize-space(.)='${label}']`,
  );
}

export async function clickInRuleCard(session, ruleText, label) {
  await click(
    session,
    `//article[contains(@class,'rule-card')][.//p[normalize-space(.)='${ruleText}']]//button[normalize-space(.)='${label}']`,
  );
}

/** Answers once probe (run here, not in the page) answers something truthy. */
export async function eventually(probe, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = await probe();
    if (value) return value;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}`);
}
