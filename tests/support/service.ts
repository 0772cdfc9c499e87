// Starts a real tavrin-service for integration and end-to-end tests, and signs in through its form the way a
// browser would. The service binary comes from TAVRIN_SERVICE_BIN, else the test or dev build.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { fileURLToPath } from 'node:url';

export interface StartServiceOptions {
  testControls?: boolean;
  paceMs?: number;
  tokenTtlSeconds?: number;
  heartbeatMs?: number;
  /** Data folder to use; when absent a temporary one is created and removed at stop. */
  dataDir?: string;
  /** Port to listen on; 0 or absent picks a free one. */
  port?: number;
}

export interface RunningService {
  origin: string;
  port: number;
  dataDir: string;
  /** POST origin + "/__test__/" + path with a JSON body; resolves with the parsed answer. */
  control(path: string, body?: unknown): Promise<unknown>;
  /** Stops the process (SIGTERM) and removes a temporary data folder. */
  stop(): Promise<void>;
  /** Stops (if running) and starts again on the same port with the same data. */
  restart(): Promise<void>;
  /** SIGKILL, for crash tests; the data folder stays until stop(). */
  kill(): Promise<void>;
}

export interface FormSignIn {
  code: string;
  state: string;
  accessToken: string;
  refreshToken: string;
  user: { id: string; email: string };
}

const LISTENING = /^tavrin-service listening on (http:\/\/127\.0\.0\.1:(\d+))$/m;
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 10000;

export function serviceBinary(): string {
  const fromEnv = process.env.TAVRIN_SERVICE_BIN;
  if (fromEnv) return fromEnv;
  const root = fileURLToPath(new URL('../..', import.meta.url));
  const candidates = [
    path.join(root, 'build/test/service/tavrin-service'),
    path.join(root, 'build/dev-service/service/tavrin-service'),
  ];
  const found = candidates.find((candidate) => existsSync(candidate));
  if (!found) throw new Error(`tavrin-service not found; build it or set TAVRIN_SERVICE_BIN`);
  return found;
}

function serviceArgs(opts: StartServiceOptions, port: number, dataDir: string): string[] {
  const args = ['--port', String(port), '--data', dataDir];
  if (opts.testControls) args.push('--test-controls');
  if (opts.paceMs !== undefined) args.push('--pace-ms', String(opts.paceMs));
  if (opts.tokenTtlSeconds !== undefined) args.push('--token-ttl', String(opts.tokenTtlSeconds));
  if (opts.heartbeatMs !== undefined) args.push('--heartbeat-ms', String(opts.heartbeatMs));
  return args;
}

interface Launched {
  child: ChildProcess;
  port: number;
}

function launch(args: string[]): Promise<Launched> {
  return new Promise((resolve, reject) => {
    const child = spawn(serviceBinary(), args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0' },
    });
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`tavrin-service did not start in time\n${stderr}`));
    }, START_TIMEOUT_MS);
    child.stdout?.setEncoding('utf8');
    child.stderr?.setEncoding('utf8');
    child.stdout?.on('data', (chunk: string) => {
      stdout += chunk;
      const match = LISTENING.exec(stdout);
      if (match?.[2]) {
        clearTimeout(timer);
        resolve({ child, port: Number(match[2]) });
      }
    });
    child.stderr?.on('data', (chunk: string) => {
      stderr += chunk;
      if (process.env.TAVRIN_SERVICE_LOG) process.stderr.write(chunk);
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tavrin-service exited before listening (${code ?? signal})\n${stderr}`));
    });
  });
}

function waitForExit(child: ChildProcess, signal: NodeJS.Signals): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}

export async function startService(opts: StartServiceOptions = {}): Promise<RunningService> {
  const ownsDataDir = opts.dataDir === undefined;
  const dataDir = opts.dataDir ?? (await mkdtemp(path.join(tmpdir(), 'tavrin-service-')));
  let launched = await launch(serviceArgs(opts, opts.port ?? 0, dataDir));
  const port = launched.port;
  const origin = `http://127.0.0.1:${port}`;

  return {
    origin,
    port,
    dataDir,
    async control(controlPath: string, body: unknown = {}): Promise<unknown> {
      const response = await fetch(`${origin}/__test__/${controlPath.replace(/^\/+/, '')}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body ?? {}),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`test control ${controlPath} failed (${response.status}): ${text}`);
      return text ? (JSON.parse(text) as unknown) : null;
    },
    async stop(): Promise<void> {
      await waitForExit(launched.child, 'SIGTERM');
      if (ownsDataDir) await rm(dataDir, { recursive: true, force: true });
    },
    async restart(): Promise<void> {
      await waitForExit(launched.child, 'SIGTERM');
      launched = await launch(serviceArgs(opts, port, dataDir));
    },
    async kill(): Promise<void> {
      await waitForExit(launched.child, 'SIGKILL');
    },
  };
}

function decodeHtml(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

async function expectOk(response: Response, what: string): Promise<string> {
  const text = await response.text();
  if (!response.ok) throw new Error(`${what} failed (${response.status}): ${text}`);
  return text;
}

/** Fills the service's sign-in form at `authorizeUrl` as a browser would and answers where it redirects. */
export async function submitSignInForm(authorizeUrl: string, email: string): Promise<string> {
  const page = await expectOk(await fetch(authorizeUrl), 'sign-in page');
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
export async function signInThroughForm(
  origin: string,
  email: string,
  opts: { redirectUri?: string; screenHint?: string } = {},
): Promise<FormSignIn> {
  const state = randomUUID();
  const query = new URLSearchParams({
    redirect_uri: opts.redirectUri ?? 'http://localhost:4747/callback',
    state,
  });
  if (opts.screenHint) query.set('screen_hint', opts.screenHint);
  const authorize = JSON.parse(
    await expectOk(await fetch(`${origin}/auth/authorize-url?${query.toString()}`), 'authorize-url'),
  ) as { url?: unknown };
  if (typeof authorize.url !== 'string') throw new Error('authorize-url answered without url');

  const location = await submitSignInForm(authorize.url, email);
  const redirected = new URL(location);
  const code = redirected.searchParams.get('code');
  const returnedState = redirected.searchParams.get('state');
  if (!code || returnedState === null) throw new Error(`sign-in redirect without code or state: ${location}`);

  const tokens = JSON.parse(
    await expectOk(
      await fetch(`${origin}/auth/token`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code }),
      }),
      'auth/token',
    ),
  ) as { accessToken: string; refreshToken: string; user: { id: string; email: string } };
  return { code, state: returnedState, ...tokens };
}
