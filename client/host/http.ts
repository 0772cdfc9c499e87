// A fetch-compatible client over the host's HTTP facility. The page may not reach the service
// itself from the host's own origin, so the request travels through the bridge; the answer is a
// real Response whose body pulls one chunk from the host each time it is read.
import { invoke } from './bridge';

interface HostResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  hasBody: boolean;
}

interface HostBodyChunk {
  done: boolean;
  chunk: string; // base64
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * A body larger than this reaches the host in pieces of this size before the fetch, so no single
 * bridge message makes the host decode a large body on its main loop.
 */
export const UPLOAD_PIECE_BYTES = 512 * 1024;

const BASE64_DIGITS = new TextEncoder().encode(
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
);

type WithBase64 = Uint8Array & { toBase64?: () => string };
type Uint8ArrayWithBase64 = typeof Uint8Array & { fromBase64?: (text: string) => Uint8Array };

/**
 * Base64 of bytes, with the engine's own encoder where it has one. Building a string a character at a
 * time (or spreading bytes into String.fromCharCode) holds the page's thread for hundreds of
 * milliseconds per upload piece in WebKit; writing the digits into bytes and decoding them once does not.
 */
export function toBase64(bytes: Uint8Array): string {
  const native = (bytes as WithBase64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = BASE64_DIGITS[n >>> 18]!;
    out[o++] = BASE64_DIGITS[(n >>> 12) & 63]!;
    out[o++] = BASE64_DIGITS[(n >>> 6) & 63]!;
    out[o++] = BASE64_DIGITS[n & 63]!;
  }
  if (whole < bytes.length) {
    const two = whole + 1 < bytes.length;
    const n = (bytes[whole]! << 16) | (two ? bytes[whole + 1]! << 8 : 0);
    out[o++] = BASE64_DIGITS[n >>> 18]!;
    out[o++] = BASE64_DIGITS[(n >>> 12) & 63]!;
    out[o++] = two ? BASE64_DIGITS[(n >>> 6) & 63]! : 61; // '='
    out[o++] = 61;
  }
  return new TextDecoder().decode(out);
}

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as Uint8ArrayWithBase64).fromBase64;
  if (typeof native === 'function') return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

const TRANSPORT_FAILURE = 'Request failed: ';
const TRANSPORT_TIMEOUT = 'Timeout was reached';

/**
 * A failure of the host's facility as the page's own fetch would have reported it: cancelled by the
 * signal, the signal's reason (so a timeout stays a timeout); a transport failure (no connection, no
 * name, a broken transfer) a network error like the browser's; anything else as the host said it.
 */
function pageFetchFailure(error: unknown, signal?: AbortSignal): unknown {
  if (signal?.aborted) return abortError(signal);
  const text = error instanceof Error ? error.message : String(error);
  if (!text.startsWith(TRANSPORT_FAILURE)) return error;
  const detail = text.slice(TRANSPORT_FAILURE.length);
  if (detail === TRANSPORT_TIMEOUT) return new DOMException(`Request timeout: ${detail}`, 'TimeoutError');
  return new TypeError(`Failed to fetch: ${detail}`);
}

function responseHeaders(list: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of list) {
    try {
      headers.append(name, value);
    } catch {
      // A header the page's Headers cannot hold (invalid name or bytes) is left out, as a browser would.
    }
  }
  return headers;
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * The body a piece at a time: an upload of many megabytes is never held whole in the page, and no one
 * task of the page's thread reads or encodes more than a piece.
 */
async function uploadInPieces(requestId: string, body: Blob, signal?: AbortSignal): Promise<void> {
  for (let at = 0; at < body.size; at += UPLOAD_PIECE_BYTES) {
    // A cancel drops the pieces the host holds; sending more after it would only strand them.
    if (signal?.aborted) throw abortError(signal);
    const piece = await bytesOf(body.slice(at, at + UPLOAD_PIECE_BYTES));
    if (signal?.aborted) throw abortError(signal);
    await invoke('http:upload', { requestId, chunk: toBase64(piece) });
  }
}

/** The request's body as a Blob, the caller's own when it gave one; null for a request without one. */
async function bodyOf(request: Request, init?: RequestInit): Promise<Blob | null> {
  if (request.method === 'GET' || request.method === 'HEAD') return null;
  if (init?.body instanceof Blob) return init.body;
  return request.blob();
}

/**
 * Sends the request through the host. Cancelling through the signal drops the request in the host;
 * the pending call or body read then fails with the signal's reason, as the page's fetch would.
 */
export async function hostFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError(signal);

  const requestId = crypto.randomUUID();
  const requestBody = await bodyOf(request, init);
  let finished = false;
  const onAbort = () => {
    if (!finished) void invoke('http:cancel', { requestId }).catch(() => undefined);
  };
  const finish = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
  };
  signal?.addEventListener('abort', onAbort, { once: true });

  let head: HostResponseHead;
  try {
    const inPieces = requestBody !== null && requestBody.size > UPLOAD_PIECE_BYTES;
    if (inPieces) await uploadInPieces(requestId, requestBody, signal);
    head = await invoke<HostResponseHead>('http:fetch', {
      requestId,
      method: request.method,
      url: request.url,
      headers: [...request.headers],
      body: !inPieces && requestBody && requestBody.size > 0 ? toBase64(await bytesOf(requestBody)) : null,
      ...(inPieces ? { uploaded: true } : {}),
    });
  } catch (error) {
    finish();
    throw pageFetchFailure(error, signal);
  }
  if (head.status < 200 || head.status > 599) {
    finish();
    void invoke('http:cancel', { requestId }).catch(() => undefined);
    throw new TypeError(`Unsupported response status ${head.status}`);
  }

  const hasBody = head.hasBody && !NULL_BODY_STATUSES.has(head.status);
  if (!hasBody) finish();
  const body = hasBody
    ? new ReadableStream<Uint8Array>(
        {
          async pull(controller) {
            try {
              for (;;) {
                const next = await invoke<HostBodyChunk>('http:read', { requestId });
                if (next.done) {
                  finish();
                  controller.close();
                  return;
                }
                const bytes = fromBase64(next.chunk);
                if (bytes.length > 0) {
                  controller.enqueue(bytes);
                  return;
                }
              }
            } catch (error) {
              finish();
              controller.error(pageFetchFailure(error, signal));
            }
          },
          cancel() {
            finish();
            void invoke('http:cancel', { requestId }).catch(() => undefined);
          },
        },
        { highWaterMark: 0 },
      )
    : null;

  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: responseHeaders(head.headers),
  });
  // A constructed Response has no address of its own; report where the answer came from.
  Object.defineProperty(response, 'url', { value: head.url });
  Object.defineProperty(response, 'redirected', { value: head.url !== request.url });
  return response;
}
