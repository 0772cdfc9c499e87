import { currentSnapshot } from '../session/auth';
import { expectOk, readObject, serviceRequest } from './request';
import { isBoolean, isText, listOf, shape } from './validate';

export interface ModelInfo {
  id: string;
  displayName: string;
  provider: string;
  available: boolean;
  [key: string]: unknown;
}

export interface ModelList {
  models: ModelInfo[];
  defaultModelId?: string | null;
  [key: string]: unknown;
}

const isModelInfo = shape<ModelInfo>({
  id: isText,
  displayName: isText,
  provider: isText,
  available: isBoolean,
});

// The one shared model list: the last answer and the request in flight, each under its session key.
let cached: { key: string; answer: ModelList } | null = null;
let inFlight: { key: string; request: Promise<ModelList> } | null = null;

function cacheKey(): string {
  const snapshot = currentSnapshot();
  return snapshot ? `${snapshot.generation}:${snapshot.sessionIdentity}` : 'unauthenticated';
}

async function requestModels(): Promise<ModelList> {
  const response = await serviceRequest('/models', { timeoutMs: 5000, bearerOptional: true });
  await expectOk(response, 'MODELS_LIST_FAILED');
  const body = await readObject(response);
  const defaultModelId = typeof body.defaultModelId === 'string' ? body.defaultModelId : null;
  return { ...body, models: listOf(body.models, isModelInfo), defaultModelId };
}

/**
 * The service's model list, fetched once per session: views asking at the same time share one request,
 * and a new session (or signing out) asks again.
 */
export function listModels(): Promise<ModelList> {
  const key = cacheKey();
  if (cached?.key === key) return Promise.resolve(cached.answer);
  if (inFlight?.key === key) return inFlight.request;
  const request = requestModels().then((answer) => {
    if (cacheKey() === key) cached = { key, answer };
    return answer;
  });
  const entry = { key, request };
  inFlight = entry;
  const clear = () => {
    if (inFlight === entry) inFlight = null;
  };
  request.then(clear, clear);
  return request;
}
