// The real `tavrin` window, started by WebKitWebDriver, with the always-on ingest: a sign-in from the
// sign-in screen (the system browser played by the stand-in `xdg-open`) installs the agent in the
// background, and Settings turns it off and on. The host runs the real `tavrin-watch` beside it; the
// agent's status, credential, watcher and what it sends are checked against the agent itself and the
// real service.
//
// Env: TAVRIN_HOST_BIN, TAVRIN_ARTIFACTS, HOME (a fresh folder), TAVRIN_STANDIN_DIR and
// TAVRIN_STANDIN_EMAIL (shared with the stand-in browser); TAVRIN_SERVICE_BIN when not the test build's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  App,
  COMPOSER,
  SIGN_IN_TITLE,
  buttonNamed,
  click,
  launchSignedIn,
  requiredEnv as env,
  screenshotter,
  shows,
  waitUntil,
} from '../support/desktop-app.mjs';
import { processRuns } from '../support/processes.mjs';
import { expectNoWindowAxeViolations } from '../support/axe.mjs';
import { startService } from '../support/service.mjs';
import { stepReport } from '../support/step-report.mjs';

const binary = env('TAVRIN_HOST_BIN');
const home = env('HOME');
const agent = join(dirname(binary), 'tavrin-watch');
const artifacts = join(env('TAVRIN_ARTIFACTS'), 'desktop-watch-agent');
const shot = screenshotter(artifacts);
const { step, finish } = stepReport(shot);
// The web view's own rendering of the page, which is current even when the window has not repainted.
const pageShot = async (name) => {
  writeFileSync(join(artifacts, `page-${name}.png`), Buffer.from(await app.session.screenshot(), 'base64'));
};

const OFF = 'Off — turn on to sync this computer’s sessions automatically in the background.';
const ON = 'On — new sessions on this computer sync automatically, even when the app is closed.';

// The host's HTTP facility admits the local service's own address only.
const service = await startService({ port: 3847, testControls: true });
let app = null;
let bearer = '';
let watcherPid = 0;
const accessible = (where) => expectNoWindowAxeViolations(app.session, where);

const agentOutput = () => execFileSync(agent, ['watch', '--status'], { encoding: 'utf8' });
// The state line; the agent prints its install id (and a refused credential) on the lines after it.
const agentStatus = () => `${agentOutput().split('\n')[0]}\n`;
async function until(check, what, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function agentTokens() {
  const { tokens } = await service.json('GET', '/tokens', { token: bearer });
  const mine = tokens.filter((t) => t.name === 'Desktop ingest daemon');
  return { live: mine.filter((t) => !t.revoked_at).length, all: mine.length };
}

async function openSettings() {
  await click(app.session, buttonNamed('Settings'));
  await waitUntil(app.session, shows('Always-on ingest'), 'the always-on ingest row');
}

try {
  await step('signing in from the sign-in screen installs the agent in the background', async () => {
    assert.ok(existsSync(agent), `the agent is built beside the host (${agent})`);
    app = await App.launch(binary);
    await waitUntil(app.session, shows(SIGN_IN_TITLE), 'the sign-in screen');
    // The first-run onboarding has suites of its own.
    await app.session.run("localStorage.setItem('tavrin.onboarded', '1'); return true;");
    await click(app.session, buttonNamed('Sign in'));
    await waitUntil(
      app.session,
      `return Boolean(document.querySelector('${COMPOSER}'));`,
      'the layout',
      60000,
    );
    bearer = JSON.parse(readFileSync(join(home, '.tavrin', 'session.json'), 'utf8')).accessToken;
    await until(() => agentStatus() === 'watch agent: running\n', 'the agent to run', 60000);
    assert.match(readFileSync(join(home, '.tavrin', '.env'), 'utf8'), /^TAVRIN_TOKEN=tvn_pat_\S+\n$/);
    assert.equal((await agentTokens()).live, 1, 'one live agent token');
    const state = JSON.parse(readFileSync(join(home, '.tavrin', 'watch-agent.state'), 'utf8'));
    assert.equal(state.memoryUrl, 'http://127.0.0.1:3847');
    watcherPid = state.watcherPid;
    assert.ok(processRuns(watcherPid), 'the watcher runs');
    assert.ok(existsSync(join(home, '.config', 'autostart', 'tavrin-watch.desktop')), 'registered for login');
  });

  await step('Settings shows the agent on', async () => {
    await openSettings();
    await waitUntil(app.session, shows(ON), 'the on line');
    await waitUntil(app.session, shows('Turn off'), 'the Turn off button');
    await shot('agent-on');
    await pageShot('agent-on');
    await accessible('Settings with the agent on');
  });

  await step('a new local session reaches the service and the machine is listed', async () => {
    const sessions = join(home, '.tavrin', 'sessions');
    mkdirSync(sessions, { recursive: true });
    const lines = [
      { type: 'user', sessionId: 'desk-1', message: { role: 'user', content: 'Always run the tests first' } },
      { type: 'assistant', sessionId: 'desk-1', message: { role: 'assistant', content: 'Will do.' } },
    ];
    writeFileSync(join(sessions, 'desk-1.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
    let profile = null;
    await until(
      async () => {
        profile = (await service.json('GET', '/me/profile', { token: bearer })).profile;
        return profile.stats.conversations === 1;
      },
      'the session to be imported',
      30000,
    );
    assert.deepEqual(profile.stats.sources, [{ source: 'claude_code', count: 1 }]);
    // Settings reads everything again on each opening.
    await click(app.session, buttonNamed('Close settings'));
    await openSettings();
    await waitUntil(app.session, shows(hostname()), 'the machine in the device list');
    // The application asks with the agent's install id, so the service points this machine out.
    await waitUntil(app.session, shows('this machine'), 'the "this machine" badge');
    await shot('agent-device-listed');
    await pageShot('agent-device-listed');
    await accessible('Settings listing this machine');
  });

  await step('Turn off removes the agent and stops its watcher', async () => {
    await click(app.session, buttonNamed('Turn off'));
    await waitUntil(app.session, shows(OFF), 'the off line again', 60000);
    assert.equal(agentStatus(), 'watch agent: not-installed\n');
    assert.equal(processRuns(watcherPid), false, 'the watcher has stopped');
    assert.equal(existsSync(join(home, '.config', 'autostart', 'tavrin-watch.desktop')), false);
    await shot('agent-off-again');
    await pageShot('agent-off-again');
    await accessible('Settings with the agent off');
  });
  await step('Turn on gives the agent a new token and installs it again', async () => {
    await click(app.session, buttonNamed('Turn on'));
    await waitUntil(app.session, shows(ON), 'the on line again', 60000);
    assert.equal(agentStatus(), 'watch agent: running\n');
    assert.deepEqual(await agentTokens(), { live: 1, all: 2 }, 'the earlier agent token is revoked');
    const state = JSON.parse(readFileSync(join(home, '.tavrin', 'watch-agent.state'), 'utf8'));
    assert.ok(processRuns(state.watcherPid), 'the new watcher runs');
    await shot('agent-on-again');
    await pageShot('agent-on-again');
  });
  await step(
    'a revoked agent token shows sync stopped, and Reconnect gives the agent a new one',
    async () => {
      const { tokens } = await service.json('GET', '/tokens', { token: bearer });
      for (const token of tokens.filter((t) => t.name === 'Desktop ingest daemon' && !t.revoked_at)) {
        await service.json('DELETE', `/tokens/${token.id}`, { token: bearer });
      }
      const sessions = join(home, '.tavrin', 'sessions');
      const line = {
        type: 'user',
        sessionId: 'desk-2',
        message: { role: 'user', content: 'Keep commits small' },
      };
      writeFileSync(join(sessions, 'desk-2.jsonl'), JSON.stringify(line) + '\n');
      await until(
        () => agentOutput().includes('credential: rejected\n'),
        'the agent to find its token refused',
        30000,
      );
      await click(app.session, buttonNamed('Close settings'));
      await openSettings();
      await waitUntil(app.session, shows('Sync stopped'), 'the sync stopped line');
      await shot('agent-token-refused');
      await pageShot('agent-token-refused');
      await accessible('Settings with sync stopped');
      await click(app.session, buttonNamed('Reconnect'));
      await waitUntil(app.session, shows(ON), 'the on line after reconnecting', 60000);
      assert.equal(agentOutput().includes('credential: rejected'), false);
      assert.equal((await agentTokens()).live, 1, 'one live agent token again');
      await until(
        async () =>
          (await service.json('GET', '/me/profile', { token: bearer })).profile.stats.conversations === 2,
        'the session written while sync was stopped to arrive',
        30000,
      );
    },
  );
  await step('Cancel while turning on stops the install in the host and leaves no live token', async () => {
    await click(app.session, buttonNamed('Turn off'));
    await waitUntil(app.session, shows(OFF), 'the off line', 60000);
    await app.quit();
    // The same host beside an agent whose install hangs (everything else is the real agent's), so the
    // cancel is seen reaching a running install.
    const held = join(tmpdir(), 'held-install');
    mkdirSync(held, { recursive: true });
    const heldHost = join(held, 'tavrin');
    copyFileSync(binary, heldHost);
    chmodSync(heldHost, 0o755);
    const noted = (name) => join(held, `${name}.pid`);
    writeFileSync(
      join(held, 'tavrin-watch'),
      `#!/bin/sh
if [ "$2" = --install ]; then
  echo $$ > '${noted('install')}'
  sleep 600 &
  echo $! > '${noted('helper')}'
  wait
fi
exec '${agent}' "$@"
`,
      { mode: 0o755 },
    );
    app = await launchSignedIn(heldHost);
    await openSettings();
    await waitUntil(app.session, shows(OFF), 'the off line');
    await click(app.session, buttonNamed('Turn on'));
    await until(() => existsSync(noted('helper')), 'the install to start', 60000);
    const installer = Number(readFileSync(noted('install'), 'utf8'));
    const helper = Number(readFileSync(noted('helper'), 'utf8'));
    await waitUntil(app.session, shows('Turning on'), 'the turning-on line');
    assert.equal((await agentTokens()).live, 1, 'the install has its token');
    await shot('agent-install-hanging');
    await accessible('Settings while the agent is turned on');
    await click(app.session, buttonNamed('Cancel'));
    await until(() => !processRuns(installer) && !processRuns(helper), 'the install to be killed', 10000);
    await waitUntil(app.session, shows(OFF), 'the off line after the cancel', 30000);
    assert.equal(await app.session.run(shows('Could not turn on')), false, 'a cancel is not an error');
    assert.equal(agentStatus(), 'watch agent: not-installed\n');
    assert.equal(existsSync(join(home, '.config', 'autostart', 'tavrin-watch.desktop')), false);
    await until(async () => (await agentTokens()).live === 0, 'the install token to be revoked', 10000);
    await shot('agent-install-cancelled');
  });
} finally {
  await app?.quit().catch(() => undefined);
  try {
    execFileSync(agent, ['watch', '--uninstall'], { stdio: 'ignore' });
  } catch {
    // Nothing to remove, or no agent built: the steps above say which.
  }
  await service.stop().catch(() => undefined);
}

finish();
