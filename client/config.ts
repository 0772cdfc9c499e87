import settings from '../build-settings.json';

/** The per-build configuration shared with the host build (one JSON file at the repository root). */
export interface BuildSettings {
  serviceOrigin: string;
  userTokenPrefix: string;
  updateManifestUrl: string;
  updatePublicKey: string;
  installerUrls: { windows: string; macos: string; linux: string };
  exportPages: { chatgpt: string; claude: string; gemini: string };
  errorReporterDsn: string;
  errorReporterTracePattern: string;
}

export const buildSettings: Readonly<BuildSettings> = settings;

/** A locally running service, used when the build names no hosted address. */
export const LOCAL_SERVICE_ORIGIN = 'http://127.0.0.1:3847';

function normaliseServiceOrigin(configured: string): string {
  const stripped = configured.replace(/\/+$/, '');
  return stripped === '' ? LOCAL_SERVICE_ORIGIN : stripped;
}

// Worked out once at start: the origin never changes while the interface layer runs.
const configuredOrigin = normaliseServiceOrigin(buildSettings.serviceOrigin);
let testOrigin: string | null = null;

export function serviceOrigin(): string {
  return testOrigin ?? configuredOrigin;
}

/** The prefix the service puts on access tokens that users create themselves. */
export function userTokenPrefix(): string {
  return buildSettings.userTokenPrefix;
}

/**
 * Test-only: point the client at a service on an ephemeral port. Production code never calls this;
 * pass null to go back to the build's origin.
 */
export function overrideServiceOriginForTests(origin: string | null): void {
  testOrigin = origin === null ? null : normaliseServiceOrigin(origin);
}
