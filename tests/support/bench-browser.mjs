// What the browser benchmarks share: the interface served by `tavrin --web` (or a built interface by a
// small static server) and headless Chromium with a fresh profile, signed in past the onboarding before
// its first page loads.
//
// Env: TAVRIN_HOST_BIN (serves the interface with `--web`) or TAVRIN_UI_DIST (a built interface);
// CHROMIUM_BIN.
/* global location, requestAnimationFrame, window */
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { launchChromium } from './chromium.mjs';
import { launch, stopProcess } from './processes.mjs';

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function serveStatic(dir) {
  return new Promise((resolve) => {
    const server = createServer((request, response) => {
      const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const found = [pathname, '/index.html']
        .map((candidate) => path.join(dir, path.normalize(candidate)))
        .find((file) => file.startsWith(dir) && existsSync(file) && statSync(file).isFile());
      response.writeHead(200, { 'Content-Type': MIME[path.extname(found)] ?? 'application/octet-stream' });
      response.end(readFileSync(found));
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() }),
    );
  });
}

/** The interface's address and how to stop serving it. */
export async function startInterface() {
  const host = process.env.TAVRIN_HOST_BIN;
  if (host) {
    const { child, match } = await launch(host, ['--web', '127.0.0.1:0'], {
      ready: /^Serving Tavrin at (http:\/\/\S+?)\/?$/m,
    });
    return { origin: match[1], stop: () => stopProcess(child) };
  }
  const dist = process.env.TAVRIN_UI_DIST;
  if (!dist || !existsSync(path.join(dist, 'index.html')))
    throw new Error('set TAVRIN_HOST_BIN or TAVRIN_UI_DIST');
  return serveStatic(path.resolve(dist));
}

// In every page: `tavrinWatchFrames()` starts recording the page's long tasks and the longest gap between
// frames; its `stop(settleMs)` answers them, after waiting settleMs for long tasks still being reported.
function installFrameWatch() {
  window.tavrinWatchFrames = () => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const task of list.getEntries()) tasks.push(Math.round(task.duration));
    });
    observer.observe({ type: 'longtask' });
    let longest = 0;
    let last = performance.now();
    let running = true;
    const tick = (t) => {
      longest = Math.max(longest, t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return {
      async stop(settleMs = 0) {
        running = false;
        if (settleMs > 0) await new Promise((resolve) => setTimeout(resolve, settleMs));
        observer.disconnect();
        return { tasks, longest };
      },
    };
  };
}

/**
 * Chromium on a profile in `profileDir`, whose pages of the interface at `origin` start with the
 * session of `tokens` (the service's sign-in answer) stored as the client stores it, onboarding done.
 * Its pages can watch their frames with `tavrinWatchFrames()`. Answers the browser context and its first
 * page.
 */
export async function launchSignedInBrowser({ profileDir, origin, tokens, viewport }) {
  const browser = await launchChromium(profileDir, viewport);
  await browser.addInitScript(installFrameWatch);
  const session = JSON.stringify({ ...tokens, obtainedAt: new Date().toISOString() });
  await browser.addInitScript(
    ([pageOrigin, stored]) => {
      if (location.origin !== pageOrigin) return;
      localStorage.setItem('tavrin.onboarded', '1');
      localStorage.setItem('tavrin.session', stored);
    },
    [origin, session],
  );
  const page = browser.pages()[0] ?? (await browser.newPage());
  return { browser, page };
}
