// End to end in browser mode against a service without feedback set up (`--feedback-unavailable`, which
// answers 503): the feedback dialog says so instead of showing an error, and only its close button remains.
//
// Headless Chromium against the interface served by `tavrin --web` (or the built interface), talking to
// a real `tavrin-service --test-controls --feedback-unavailable` on the port the browser-mode client
// uses (3847). Env: TAVRIN_SERVICE_BIN, TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS.
import { expectNoAxeViolations } from '../support/axe.mjs';
import {
  expect,
  runBrowserSuite,
  shotsAtTwoWidths,
  signInSkippingOnboarding,
} from '../support/browser-suite.mjs';

let service = null;
let page = null;
let web = '';
let shot = null;

const scenarios = [
  {
    name: 'tells the user feedback is not wired up yet when the service answers 503',
    async run() {
      await signInSkippingOnboarding(service, page, web, 'feedback-503@example.com');
      await page.getByRole('button', { name: 'Send feedback' }).click();
      const dialog = page.getByRole('dialog', { name: 'Send feedback' });
      await dialog.getByRole('textbox', { name: 'Your feedback' }).fill('Dark mode for the sidebar');
      await dialog.getByRole('button', { name: 'Send feedback' }).click();
      await dialog.getByText('Feedback isn’t wired up just yet.').waitFor();
      await dialog
        .getByText(
          'We’re still hooking up the feedback pipeline — it’ll be live shortly. Thanks for wanting to tell us; please try again soon.',
        )
        .waitFor();
      expect((await dialog.getByRole('alert').count()) === 0, 'the 503 was shown as an error');
      expect((await dialog.getByRole('button').count()) === 1, 'more than the close button remains');
      await shotsAtTwoWidths(page, shot, '01-feedback-unavailable');
      await expectNoAxeViolations(page, 'the feedback dialog when feedback is not set up');
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
  },
];

await runBrowserSuite({
  service: { paceMs: 0, feedbackUnavailable: true },
  viewport: { width: 1280, height: 900 },
  shots: 'e2e-feedback-unavailable',
  scenarios,
  async prepare(suite) {
    ({ service, web, page } = suite);
    shot = suite.shot;
  },
});
