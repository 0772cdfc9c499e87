// Headless Chromium as every browser suite and benchmark starts it: a persistent profile in the given
// folder, and nothing of its own fetched from outside. Env: CHROMIUM_BIN.
import { chromium } from 'playwright-core';

export function launchChromium(profileDir, viewport) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    viewport,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
