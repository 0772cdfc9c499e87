export interface ApiClientErrorFields {
  status?: number;
  code?: string;
  requestId?: string;
  payload?: unknown;
}

/** A failure with a stable machine code: the service's own, "HTTP_{status}", or one of the client's. */
export class ApiClientError extends Error {
  // Declared rather than initialised so that fields the failure did not carry stay absent.
  declare readonly status?: number;
  declare readonly code?: string;
  declare readonly requestId?: string;
  declare readonly payload?: unknown;

  constructor(message: string, fields: ApiClientErrorFields = {}) {
    super(message);
    this.name = 'ApiClientError';
    for (const key of ['status', 'code', 'requestId', 'payload'] as const) {
      if (fields[key] !== undefined)
        Object.defineProperty(this, key, { value: fields[key], enumerable: true });
    }
  }
}

const FEEDBACK_UNAVAILABLE_TEXT = 'Feedback isn’t set up on this server yet.';

/** The service answered that feedback is not configured (503); the feedback dialog tells it apart by type. */
export class FeedbackUnavailableError extends Error {
  constructor() {
    super(FEEDBACK_UNAVAILABLE_TEXT);
    this.name = 'FeedbackUnavailableError';
  }
}

/** The technical part of a failure shown to the user under "Details". */
export interface FailureDiagnostics {
  requestId?: string;
  rawCode?: string;
  status?: number;
  rawMessage: string;
}

/** What `errorFromResponse` needs of a failed response; every member is optional so it never fails. */
export interface FailedResponse {
  status?: number;
  headers?: { get(name: string): string | null };
  text?: () => Promise<string>;
  json?: () => Promise<unknown>;
}

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null;
}

function textField(value: unknown, key: string): string | undefined {
  if (!isObject(value)) return undefined;
  const field = value[key];
  return typeof field === 'string' ? field : undefined;
}

/** A failed response's body: its JSON, its text as { message }, or undefined. Never fails. */
export async function readErrorPayload(response: FailedResponse): Promise<unknown> {
  let text = '';
  if (typeof response.text === 'function') {
    try {
      text = await response.text();
    } catch {
      text = '';
    }
  }
  if (text !== '') {
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return { message: text };
    }
  }
  if (typeof response.json === 'function') {
    try {
      return await response.json();
    } catch {
      return undefined;
    }
  }
  return undefined;
}

function requestIdOf(response: FailedResponse): string | undefined {
  const headers = response.headers;
  if (!headers || typeof headers.get !== 'function') return undefined;
  for (const name of ['x-request-id', 'request-id', 'x-correlation-id']) {
    try {
      const value = headers.get(name);
      if (value) return value;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

/** The body's own `error` text, when it has one. */
export function errorTextOf(payload: unknown): string | undefined {
  return textField(payload, 'error');
}

/** Turns a failed response into an `ApiClientError`; `fallbackCode` names the operation that failed. */
export async function errorFromResponse(
  response: FailedResponse,
  fallbackCode: string,
): Promise<ApiClientError> {
  const payload = await readErrorPayload(response);
  const status = typeof response.status === 'number' ? response.status : undefined;
  const nested = isObject(payload) ? payload.error : undefined;

  const code =
    textField(payload, 'code') ??
    textField(nested, 'code') ??
    `HTTP_${status !== undefined ? status : fallbackCode}`;
  const message =
    (typeof nested === 'string' ? nested : undefined) ??
    textField(payload, 'message') ??
    textField(nested, 'message') ??
    fallbackCode;

  return new ApiClientError(message, { status, code, requestId: requestIdOf(response), payload });
}

/** The diagnostics record of any thrown value. */
export function errorDiagnostics(error: unknown): FailureDiagnostics {
  if (error instanceof ApiClientError) {
    const diagnostics: FailureDiagnostics = { rawMessage: error.message };
    if (error.requestId !== undefined) diagnostics.requestId = error.requestId;
    if (error.code !== undefined) diagnostics.rawCode = error.code;
    if (error.status !== undefined) diagnostics.status = error.status;
    return diagnostics;
  }
  const isErrorObject = isObject(error) && typeof error.message === 'string';
  const name = isObject(error) ? error.name : undefined;
  return {
    rawCode: name === 'TimeoutError' ? 'TIMEOUT' : 'CLIENT_ERROR',
    rawMessage: isErrorObject ? (error.message as string) : String(error),
  };
}
