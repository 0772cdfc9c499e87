// Requests and event streams of the acceptance walk, with the status and shape of each answer checked.
import { check, report } from './shape-check.mjs';

// ---- transport -----------------------------------------------------------------------------------
/** Where the walk talks to and as whom. */
export const session = { origin: '', token: '' };

export async function call(method, route, { body, raw, bearer = session.token, headers = {} } = {}) {
  const response = await fetch(`${session.origin}${route}`, {
    method,
    headers: {
      ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}),
      ...(body !== undefined || raw !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: raw ?? (body !== undefined ? JSON.stringify(body) : undefined),
  });
  const text = await response.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  if (!response.headers.get('x-request-id')) report(`${method} ${route}`, 'answered without x-request-id');
  return { status: response.status, headers: response.headers, text, json };
}

/** Calls and checks the status and the body's shape; answers the body. */
export async function expect(method, route, status, shape, options) {
  const answer = await call(method, route, options);
  const statusOk = Array.isArray(status) ? status.includes(answer.status) : answer.status === status;
  if (!statusOk)
    report(
      `${method} ${route}`,
      `answered ${answer.status}, expected ${status}: ${answer.text.slice(0, 300)}`,
    );
  else if (shape) check(answer.json, shape, `${method} ${route}`);
  return answer;
}

/** The data lines of an event-stream body, parsed. */
export function dataLines(text) {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('data: '))
    .map((line) => JSON.parse(line.slice(6)));
}

/** Reads an event stream until `until(frames)` holds or the body ends; answers the frames. */
export async function readStream(route, until = () => false) {
  const controller = new AbortController();
  const response = await fetch(`${session.origin}${route}`, {
    headers: { Authorization: `Bearer ${session.token}` },
    signal: controller.signal,
  });
  const frames = [];
  if (!response.ok) {
    report(`GET ${route}`, `answered ${response.status}`);
    return frames;
  }
  if (!response.headers.get('content-type')?.startsWith('text/event-stream'))
    report(`GET ${route}`, 'is not text/event-stream');
  const decoder = new TextDecoder();
  let buffer = '';
  try {
    for await (const chunk of response.body) {
      buffer += decoder.decode(chunk, { stream: true });
      const lines = buffer.split('\n');
      buffer = lines.pop();
      frames.push(...dataLines(lines.join('\n')));
      if (until(frames)) break;
    }
  } finally {
    controller.abort();
  }
  return frames;
}

export const waitFor = async (what, probe, ms = 20000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
};
