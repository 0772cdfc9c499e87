// The one way every TypeScript and JavaScript suite starts a real tavrin-service: on a free port by
// default, or on a fixed one for the suites whose page or host admits only the local service's own
// address. Also the service's sign-in form, filled the way a browser would. Types: service.d.mts.
import { randomUUID } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { builtProgram, launch, sleep, stopProcess } from './processes.mjs';

const LISTENING = /^tavrin-service listening on http:\/\/127\.0\.0\.1:(\d+)$/m;
const PORT_BUSY = /cannot listen on/;
// Suites on a fixed port run one at a time, but a developer's own service may hold it for a while.
const BUSY_PORT_WAIT_MS = 180000;

/** The service the tests talk to: TAVRIN_SERVICE_BIN, else the test build, else the release build. */
export function serviceBinary() {
  const found = builtProgram('TAVRIN_SERVICE_BIN', 'service/tavrin-service');
  if (!found) throw new Error('tavrin-service not found; build it or set TAVRIN_SERVICE_BIN');
  return found;
}

function serviceArgs(opts, port, dataDir) {
  const args = ['--port', String(port), '--data', dataDir];
  if (opts.testControls) args.push('--test-controls');
  if (opts.paceMs !== undefined) args.push('--pace-ms', String(opts.paceMs));
  if (opts.tokenTtlSeconds !== undefined) args.push('--token-ttl', String(opts.tokenTtlSeconds));
  if (opts.heartbeatMs !== undefined) args.push('--heartbeat-ms', String(opts.heartbeatMs));
  if (opts.feedbackUnavailable) args.push('--feedback-unavailable');
  return args;
}

/** Whether anything accepts a connection on the loopback port. */
function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function launchService(args, port) {
  const echo = Boolean(process.env.TAVRIN_SERVICE_LOG);
  const deadline = Date.now() + BUSY_PORT_WAIT_MS;
  for (;;) {
    // The service refuses a port someone holds, so a busy one (a suite before this one still closing)
    // is waited for here.
    if (port !== 0 && (await listening(port))) {
      if (Date.now() > deadline) throw new Error(`something else keeps listening on port ${port}`);
      await sleep(1000);
      continue;
    }
    try {
      const started = await launch(serviceBinary(), args, { ready: LISTENING, echo });
      return { child: started.child, port: Number(started.match[1]) };
    } catch (error) {
      if (port === 0 || !PORT_BUSY.test(error.output ?? '') || Date.now() > deadline) throw error;
      await sleep(1000);
    }
  }
}

async function readAnswer(response, what) {
  const text = await response.text();
  if (!response.ok) throw new Error(`${what} answered ${response.status}: ${text}`);
  return text ? JSON.parse(text) : null;
}

export async function startService(opts = {}) {
  const ownsDataDir = opts.dataDir === undefined;
  const dataDir = opts.dataDir ?? (await mkdtemp(path.join(tmpdir(), 'tavrin-service-')));
  const args = (port) => serviceArgs(opts, port, dataDir);
  let launched = await launchService(args(opts.port ?? 0), opts.port ?? 0);
  const port = launched.port;
  const origin = `http://127.0.0.1:${port}`;

  const json = async (method, route, { token, body, headers = {} } = {}) => {
    const response = await fetch(`${origin}${route}`, {
      method,
      headers: {
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
        ...headers,
      },
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    return readAnswer(response, `${method} ${route}`);
  };

  return {
    origin,
    port,
    dataDir,
    json,
    control: (name, body) => json('POST', `/__test__/${name.replace(/^\/+/, '')}`, { body: body ?? {} }),
    async stop() {
      await stopProcess(launched.child);
      if (ownsDataDir) await rm(dataDir, { recursive: true, force: true });
    },
    async restart() {
      await stopProcess(launched.child);
      launched = await launchService(args(port), port);
    },
    async kill() {
      await stopProcess(launched.child, 'SIGKILL');
    },
  };
}

function decodeHtml(text) {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

/** Fills the service's sign-in form at `authorizeUrl` as a browser would and answers where it redirects. */
export async function submitSignInForm(authorizeUrl, email) {
  const response = await fetch(authorizeUrl);
  const page = await response.text();
  if (!response.ok) throw new Error(`sign-in page answered ${response.status}: ${page}`);
  const form = /<form[^>]*\baction="([^"]*)"/i.exec(page);
  const action = new URL(decodeHtml(form?.[1] ?? ''), authorizeUrl);
  const fields = new URLSearchParams();
  for (const input of page.matchAll(/<input[^>]*type="hidden"[^>]*>/gi)) {
    const name = /\bname="([^"]*)"/.exec(input[0])?.[1];
    const value = /\bvalue="([^"]*)"/.exec(input[0])?.[1] ?? '';
    if (name) fields.set(decodeHtml(name), decodeHtml(value));
  }
  fields.set('email', email);

  const posted = await fetch(action, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: fields.toString(),
    redirect: 'manual',
  });
  const location = posted.headers.get('location');
  if (posted.status !== 302 || !location) {
    throw new Error(`sign-in form answered ${posted.status}: ${await posted.text()}`);
  }
  return location;
}

/** Walks authorize-url → sign-in page → form POST → 302 → POST /auth/token, as a browser and client would. */
export async function signInThroughForm(origin, email, opts = {}) {
  const query = new URLSearchParams({
    redirect_uri: opts.redirectUri ?? 'http://localhost:4747/callback',
    state: randomUUID(),
  });
  if (opts.screenHint) query.set('screen_hint', opts.screenHint);
  const authorize = await readAnswer(await fetch(`${origin}/auth/authorize-url?${query}`), 'authorize-url');
  if (typeof authorize?.url !== 'string') throw new Error('authorize-url answered without url');

  const location = new URL(await submitSignInForm(authorize.url, email));
  const code = location.searchParams.get('code');
  const state = location.searchParams.get('state');
  if (!code || state === null) throw new Error(`sign-in redirect without code or state: ${location}`);

  const tokens = await readAnswer(
    await fetch(`${origin}/auth/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
    }),
    'auth/token',
  );
  return { code, state, ...tokens };
}
