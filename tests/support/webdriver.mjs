// A small WebDriver client over plain fetch: enough to drive the desktop host through WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { sleep } from './processes.mjs';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts WebKitWebDriver on a free loopback port and waits until it answers. */
export async function startDriver() {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) return { base, child };
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  child.kill();
  throw new Error('WebKitWebDriver did not start');
}

export async function command(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
    // A host that never comes up must fail the test, not hang it.
    signal: AbortSignal.timeout(120000),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

export class Session {
  static async create(base, binary, args = []) {
    const value = await command(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    const session = new Session(base, value.sessionId);
    await session.call('POST', '/timeouts', { script: 60000 });
    return session;
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  call(method, path, body) {
    return command(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.call('GET', '/url');
  }

  /** Runs a function body in the page and answers its return value. */
  run(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body in the page; its resolved value (JSON-able) is the answer. */
  runAsync(script, ...args) {
    const wrapped = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(async () => { ${script} }).then(done, (e) => done({ thrown: String(e && e.message || e) }));`;
    return this.call('POST', '/execute/async', { script: wrapped, args });
  }

  async waitFor(script, what, attempts = 100) {
    for (let i = 0; i < attempts; i++) {
      const value = await this.run(script);
      if (value) return value;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  screenshot() {
    return this.call('GET', '/screenshot');
  }

  close() {
    return this.call('DELETE', '');
  }
}
