// Two tabs of browser mode share one stored session: when its access token expires, whichever tab
// notices first renews it and the other takes over the renewed record, so neither is signed out.
// Headless Chromium against the interface served by `tavrin --web` (or build/ui-dist), talking to a
// real `tavrin-service --test-controls` on the port the browser-mode client uses (3847).
//
// Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS (screenshots).
// Callbacks passed to page.evaluate and waitForFunction run in the page.
/* global document */
import { expect, runBrowserSuite, signInSkippingOnboarding } from '../support/browser-suite.mjs';

let service = null;
let browser = null;
let web = '';
let shot = null;
const tabs = [];

const composer = (page) => page.getByRole('textbox', { name: 'Message' });
const storedToken = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tavrin.session') || 'null')?.accessToken ?? null);

async function sendAndFinish(page, text) {
  const before = await page.locator('.message-user').count();
  await composer(page).fill(text);
  await composer(page).press('Enter');
  // Finished: a new user row without a delivery badge, and the composer usable again; or signed out.
  await page.waitForFunction((count) => {
    if ([...document.querySelectorAll('button')].some((b) => b.textContent === 'Sign in')) return true;
    const users = document.querySelectorAll('.message-user');
    const box = document.querySelector('textarea[aria-label="Message"]');
    return (
      users.length > count &&
      box &&
      !box.disabled &&
      !users[users.length - 1].querySelector('.delivery-badge')
    );
  }, before);
}

async function expectBothSignedIn(step) {
  for (const [index, page] of tabs.entries()) {
    expect(
      (await page.getByRole('button', { name: 'Sign in' }).count()) === 0,
      `${step}: tab ${index + 1} was signed out`,
    );
    expect(
      (await page.locator('.message-assistant .error-block').count()) === 0,
      `${step}: tab ${index + 1} shows a failure`,
    );
  }
  const [first, second] = await Promise.all(tabs.map(storedToken));
  expect(first !== null && first === second, `${step}: the stored session was lost`);
}

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });

scenario('two tabs open on one stored session', async () => {
  const first = browser.pages()[0] ?? (await browser.newPage());
  await signInSkippingOnboarding(service, first, web, 'two-tabs@example.com');
  const second = await browser.newPage();
  await second.goto(`${web}/`);
  await composer(second).waitFor();
  tabs.push(first, second);
});

scenario('after the token expires, one tab renews it and the other takes it over', async () => {
  const before = await storedToken(tabs[0]);
  await service.control('expire-tokens');
  await sendAndFinish(tabs[0], 'hello there');
  await sendAndFinish(tabs[1], 'hello there');
  await expectBothSignedIn('one after the other');
  expect((await storedToken(tabs[0])) !== before, 'the session was not renewed');
  await shot('01-second-tab-after-renewal', tabs[1]);
});

scenario('both tabs notice the expiry at once and neither signs out', async () => {
  await service.control('expire-tokens');
  await Promise.all([sendAndFinish(tabs[0], 'look up my notes'), sendAndFinish(tabs[1], 'look up my notes')]);
  await expectBothSignedIn('at the same time');
});

await runBrowserSuite({
  viewport: { width: 1100, height: 800 },
  shots: 'e2e-two-tabs',
  scenarios,
  prepare(suite) {
    ({ service, browser, web } = suite);
    shot = suite.shot;
  },
});
