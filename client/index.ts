// The service client's public surface.
export * from './config';
export * from './stores';
export * from './errors';
export * from './transport';
export * from './request-json';
export * from './credential-identity';
export * from './session-store';
export {
  assertAuthStamp,
  assertGeneration,
  assertResponseSession,
  authFetch,
  authFetchWithBearer,
  authStampOf,
  currentBearer,
  currentSnapshot,
  deactivateSession,
  normaliseSession,
  resolvePrincipal,
  selectSession,
  setUnauthenticatedHandler,
  type AuthSnapshot,
  type AuthStamp,
} from './auth';
export * from './sign-in';
export * from './page';
export * from './failure';
export * from './endpoints';
