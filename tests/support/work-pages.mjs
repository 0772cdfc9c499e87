// Moves the browser suites of builds, notifications and feedback share.

/**
 * Signs in through the service's test control and stores the session as the browser-mode client
 * does, with the first-run onboarding already behind the user. Answers the access token.
 */
export async function signInSkippingOnboarding(service, page, web, email) {
  const tokens = await service.control('sign-in', { email });
  await page.goto(`${web}/`);
  await page.evaluate((record) => {
    localStorage.setItem(
      'tavrin.session',
      JSON.stringify({ ...record, obtainedAt: new Date().toISOString() }),
    );
    localStorage.setItem('tavrin.onboarded', '1');
  }, tokens);
  await page.reload();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  return tokens.accessToken;
}

/** A screenshot at the page's width and one at 800 pixels. */
export async function shotsAtTwoWidths(page, shot, name) {
  const size = page.viewportSize();
  await shot(`${name}-${size.width}`);
  await page.setViewportSize({ width: 800, height: size.height });
  await shot(`${name}-800`);
  await page.setViewportSize(size);
}
