export interface StartServiceOptions {
  testControls?: boolean;
  paceMs?: number;
  tokenTtlSeconds?: number;
  heartbeatMs?: number;
  /** Answer POST /feedback with 503, as a service without feedback set up. */
  feedbackUnavailable?: boolean;
  /** Data folder to use; when absent a temporary one is created and removed at stop. */
  dataDir?: string;
  /** Port to listen on; 0 or absent picks a free one. A fixed port that is busy is waited for. */
  port?: number;
}

export interface JsonRequest {
  token?: string;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface RunningService {
  origin: string;
  port: number;
  dataDir: string;
  /** One request with an optional bearer and JSON body; resolves with the parsed answer, rejects on a failure status. */
  json(method: string, route: string, request?: JsonRequest): Promise<unknown>;
  /** POST origin + "/__test__/" + name with a JSON body; resolves with the parsed answer. */
  control(name: string, body?: unknown): Promise<unknown>;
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

export function serviceBinary(): string;
export function startService(opts?: StartServiceOptions): Promise<RunningService>;
export function submitSignInForm(authorizeUrl: string, email: string): Promise<string>;
export function signInThroughForm(
  origin: string,
  email: string,
  opts?: { redirectUri?: string; screenHint?: string },
): Promise<FormSignIn>;
