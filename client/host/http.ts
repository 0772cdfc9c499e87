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

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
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
export function pageFetchFailure(error: unknown, signal?: AbortSignal): unknown {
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

async function uploadInPieces(requestId: string, bytes: Uint8Array, signal?: AbortSignal): Promise<void> {
  for (let at = 0; at < bytes.length; at += UPLOAD_PIECE_BYTES) {
    // A cancel drops the pieces the host holds; sending more after it would only strand them.
    if (signal?.aborted) throw abortError(signal);
    await invoke('http:upload', { requestId, chunk: toBase64(bytes.subarray(at, at + UPLOAD_PIECE_BYTES)) });
  }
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
  const bodyBytes =
    request.method === 'GET' || request.method === 'HEAD'
      ? null
      : new Uint8Array(await request.arrayBuffer());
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
    const inPieces = bodyBytes !== null && bodyBytes.length > UPLOAD_PIECE_BYTES;
    if (inPieces) await uploadInPieces(requestId, bodyBytes, signal);
    head = await invoke<HostResponseHead>('http:fetch', {
      requestId,
      method: request.method,
      url: request.url,
      headers: [...request.headers],
      body: !inPieces && bodyBytes && bodyBytes.length > 0 ? toBase64(bodyBytes) : null,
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
