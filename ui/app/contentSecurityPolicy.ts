// The page's Content-Security-Policy, written into index.html at build time from the build settings.
// Scripts and styles come only from the app itself; the page talks only to the services it may use;
// images come from the app, data: addresses, and https for the images a reader chose to load.

import { LOCAL_SERVICE_ORIGIN } from '../../client/config';

interface PolicySettings {
  serviceOrigin: string;
  errorReporterDsn: string;
}

function originOf(address: string): string | null {
  if (address.trim() === '') return null;
  try {
    const origin = new URL(address).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}

/**
 * The one style element the page makes at run time: the modal dialogs' scroll lock, whose text is
 * fixed in this layout (the page itself never scrolls, so no scrollbar gap enters it).
 */
export const DIALOG_SCROLL_LOCK_STYLE = 'sha256-nzTgYzXYDNe6BAHiiI7NNlfK8n/auuOAhh2t92YvuXo=';

export function contentSecurityPolicy(settings: PolicySettings): string {
  const connect = new Set(["'self'", LOCAL_SERVICE_ORIGIN]);
  for (const address of [settings.serviceOrigin, settings.errorReporterDsn]) {
    const origin = originOf(address);
    if (origin) connect.add(origin);
  }
  return [
    "default-src 'self'",
    "script-src 'self'",
    `style-src 'self' '${DIALOG_SCROLL_LOCK_STYLE}'`,
    "img-src 'self' data: https:",
    `connect-src ${[...connect].join(' ')}`,
    "font-src 'self' data:",
    // Archive reading runs in workers the app makes from its own code.
    "worker-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'self'",
  ].join('; ');
}
