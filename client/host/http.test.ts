import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostFetch, invoke, isHosted, listen } from './index';
import { HOST_EVENT } from './events';
import { toBase64, UPLOAD_PIECE_BYTES } from './http';
import { presentFailure, type FailureContext } from '../failure';

// A stand-in for the injected bridge object, playing the host's HTTP facility protocol with
// scripted answers. Reads wait until the test releases a chunk, so "on demand" is observable.
interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

function b64(text: string): string {
  return Buffer.from(text).toString('base64');
}

function createFakeHost(head: { status: number; hasBody?: boolean; headers?: [string, string][] }) {
  const calls: Call[] = [];
  const chunks: string[] = [];
  let pendingRead: { resolve: (v: unknown) => void; reject: (e: Error) => void } | null = null;
  let ended = false;
  const host = {
    async invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
      calls.push({ name, args });
      switch (name) {
        case 'http:fetch':
          return {
            status: head.status,
            statusText: head.status === 200 ? 'OK' : 'No Content',
            url: String(args?.url) + (String(args?.url).endsWith('/old') ? '-moved' : ''),
            headers: head.headers ?? [['Content-Type', 'text/plain']],
            hasBody: head.hasBody ?? true,
          };
        case 'http:read': {
          const next = chunks.shift();
          if (next !== undefined) return { done: false, chunk: b64(next) };
          if (ended) return { done: true, chunk: '' };
          return new Promise((resolve, reject) => (pendingRead = { resolve, reject }));
        }
        case 'http:upload':
          return null;
        case 'http:cancel':
          pendingRead?.reject(new Error('Request cancelled'));
          pendingRead = null;
          return null;
        case 'read_auth_token':
          throw new Error('No token');
        default:
          throw new Error(`unexpected ${name}`);
      }
    },
  };
  return {
    host,
    calls,
    push(text: string) {
      if (pendingRead) {
        pendingRead.resolve({ done: false, chunk: b64(text) });
        pendingRead = null;
      } else chunks.push(text);
    },
    end() {
      ended = true;
      pendingRead?.resolve({ done: true, chunk: '' });
      pendingRead = null;
    },
    reads: () => calls.filter((c) => c.name === 'http:read').length,
  };
}

function installHost(host: object) {
  vi.stubGlobal('window', Object.assign(new EventTarget(), { __TAVRIN_HOST__: host }));
}

afterEach(() => vi.unstubAllGlobals());

describe('hostFetch', () => {
  let fake: ReturnType<typeof createFakeHost>;
  beforeEach(() => {
    fake = createFakeHost({ status: 200 });
    installHost(fake.host);
  });

  it('sends method, address, headers and a base64 body', async () => {
    fake.end();
    await hostFetch('http://127.0.0.1:3847/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': 'k-1' },
      body: JSON.stringify({ message: 'héllo' }),
    });
    const args = fake.calls[0]!.args!;
    expect(fake.calls[0]!.name).toBe('http:fetch');
    expect(args.method).toBe('POST');
    expect(args.url).toBe('http://127.0.0.1:3847/chat');
    expect(args.headers).toEqual(
      expect.arrayContaining([
        ['content-type', 'application/json'],
        ['idempotency-key', 'k-1'],
      ]),
    );
    expect(Buffer.from(String(args.body), 'base64').toString()).toBe('{"message":"héllo"}');
    expect(typeof args.requestId).toBe('string');
  });

  it('sends a large body to the host in pieces before the fetch, and a small one inline', async () => {
    fake.end();
    const large = new Uint8Array(UPLOAD_PIECE_BYTES * 2 + 7).map((_, i) => i % 251);
    await hostFetch('http://127.0.0.1:3847/ingest/upload', { method: 'POST', body: large });
    const pieces = fake.calls.filter((c) => c.name === 'http:upload');
    const fetch = fake.calls.find((c) => c.name === 'http:fetch')!;
    expect(pieces.map((c) => Buffer.from(String(c.args!.chunk), 'base64').length)).toEqual([
      UPLOAD_PIECE_BYTES,
      UPLOAD_PIECE_BYTES,
      7,
    ]);
    expect(
      new Uint8Array(Buffer.concat(pieces.map((c) => Buffer.from(String(c.args!.chunk), 'base64')))),
    ).toEqual(large);
    expect(pieces.every((c) => c.args!.requestId === fetch.args!.requestId)).toBe(true);
    expect(fake.calls.indexOf(fetch)).toBe(3);
    expect(fetch.args).toMatchObject({ body: null, uploaded: true });

    fake.calls.length = 0;
    await hostFetch('http://127.0.0.1:3847/ingest/upload', { method: 'POST', body: large.subarray(0, 10) });
    expect(fake.calls.map((c) => c.name)).toEqual(['http:fetch']);
    expect(fake.calls[0]!.args).not.toHaveProperty('uploaded');
  });

  it('answers a Response whose body is read from the host one chunk at a time', async () => {
    const response = await hostFetch('http://127.0.0.1:3847/old');
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.headers.get('content-type')).toBe('text/plain');
    expect(response.url).toBe('http://127.0.0.1:3847/old-moved');
    expect(fake.reads()).toBe(0); // nothing is read until the page asks

    const reader = response.body!.getReader();
    const first = reader.read();
    fake.push('data: 1\n\n');
    expect(new TextDecoder().decode((await first).value)).toBe('data: 1\n\n');
    expect(fake.reads()).toBe(1);
    fake.push('data: 2\n\n');
    fake.end();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: 2\n\n');
    expect((await reader.read()).done).toBe(true);
  });

  it('cancels the host request when the signal fires during a read', async () => {
    const controller = new AbortController();
    const response = await hostFetch('http://127.0.0.1:3847/runs/r1/events', { signal: controller.signal });
    const reading = response.text();
    await vi.waitFor(() => expect(fake.reads()).toBe(1));
    controller.abort();
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(fake.calls.filter((c) => c.name === 'http:cancel')).toHaveLength(1);
  });

  it('does not reach the host when the signal has already fired', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(
      hostFetch('http://127.0.0.1:3847/health', { signal: controller.signal }),
    ).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(fake.calls).toHaveLength(0);
  });

  it('gives a null body for statuses without one', async () => {
    fake = createFakeHost({ status: 204, hasBody: false });
    installHost(fake.host);
    const response = await hostFetch('http://127.0.0.1:3847/feedback', { method: 'POST', body: 'x' });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(fake.reads()).toBe(0);
  });
});

describe('toBase64', () => {
  it.each([0, 1, 2, 3, 4, 5, 257])('encodes %i bytes as the standard alphabet with padding', (length) => {
    const bytes = new Uint8Array(length).map((_, i) => (i * 97 + 251) & 0xff);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('invoke and events', () => {
  it('rejects with an Error carrying the host text, and reports the host as absent outside it', async () => {
    installHost(createFakeHost({ status: 200 }).host);
    expect(isHosted()).toBe(true);
    await expect(invoke('read_auth_token')).rejects.toThrow(new Error('No token'));
    vi.unstubAllGlobals();
    expect(isHosted()).toBe(false);
    await expect(invoke('read_session')).rejects.toThrow('The desktop host is not available');
  });

  it('delivers host events by name until unlistened', () => {
    installHost(createFakeHost({ status: 200 }).host);
    const seen: unknown[] = [];
    const unlisten = listen('app-menu:open-settings', (payload) => seen.push(payload));
    const emit = (event: string) =>
      window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { event, payload: null } }));
    emit('app-menu:open-settings');
    emit('app-menu:check-for-updates');
    unlisten();
    emit('app-menu:open-settings');
    expect(seen).toEqual([null]);
  });
});

describe('failures of the host facility, as the page would see its own fetch fail', () => {
  const chat = { scope: 'chat', operation: 'stream-turn', acceptance: 'not-accepted' } as const;
  const startup = { scope: 'chat', operation: 'connect', acceptance: 'not-accepted' } as const;
  const shown = (error: unknown, context: FailureContext = chat) => {
    const { kind, whatHappened, actionLabel } = presentFailure(error, context);
    return { kind, whatHappened, actionLabel };
  };
  const networkFailure = new TypeError('Failed to fetch');

  /** A host whose `http:fetch` (or, once the head is in, `http:read`) fails with `text`. */
  function failingHost(text: string, during: 'request' | 'body') {
    installHost({
      async invoke(name: string) {
        if (name === 'http:cancel') return null;
        if (name === 'http:fetch' && during === 'request') throw new Error(text);
        if (name === 'http:fetch')
          return { status: 200, statusText: 'OK', url: 'u', headers: [], hasBody: true };
        throw new Error(text);
      },
    });
  }

  it.each([
    ["Request failed: Couldn't connect to server", 'request'],
    ["Request failed: Couldn't resolve host name", 'request'],
    ['Request failed: Server returned nothing (no headers, no data)', 'request'],
    ['Request failed: Failure when receiving data from the peer', 'body'],
    ['Request failed: Failed sending data to the peer', 'request'],
  ] as const)('"%s" (during the %s) is a lost connection', async (text, during) => {
    failingHost(text, during);
    const failure = await hostFetch('http://127.0.0.1:3847/me')
      .then((response) => response.text())
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(TypeError);
    expect(shown(failure)).toEqual(shown(networkFailure));
    expect(shown(failure, startup)).toEqual(shown(networkFailure, startup));
    expect(shown(failure)).toMatchObject({ kind: 'disconnected' });
  });

  it.each([
    ['the facility timing out', 'Request failed: Timeout was reached', () => undefined],
    ['the request timeout firing', 'Request cancelled', () => AbortSignal.timeout(1)],
  ])('%s is reported as a timeout, not a cancel', async (_name, text, signal) => {
    installHost({
      invoke: (name: string) =>
        name === 'http:fetch'
          ? new Promise((_resolve, reject) => setTimeout(() => reject(new Error(text)), 20))
          : Promise.resolve(null),
    });
    const given = signal();
    const failure = await hostFetch('http://127.0.0.1:3847/runs', given ? { signal: given } : {}).catch(
      (error: unknown) => error,
    );
    expect(failure).toMatchObject({ name: 'TimeoutError' });
    expect(shown(failure)).toEqual({
      kind: 'retryable',
      whatHappened: 'Tavrin could not complete this reply right now.',
      actionLabel: 'Try again',
    });
  });

  it('passes on what is not a transport failure as the host said it', async () => {
    failingHost('Request refused: address not permitted (http://elsewhere.test/)', 'request');
    await expect(hostFetch('http://elsewhere.test/')).rejects.toThrow(
      new Error('Request refused: address not permitted (http://elsewhere.test/)'),
    );
  });
});
