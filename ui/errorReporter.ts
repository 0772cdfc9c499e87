import * as Sentry from '@sentry/react';
import { buildSettings } from '../client/config';

/** Trace headers go only to the local host and to the hosted service's addresses. */
export function traceTargets(pattern: string): (string | RegExp)[] {
  const targets: (string | RegExp)[] = ['localhost', /^https?:\/\/127\.0\.0\.1(:\d+)?\//];
  if (pattern) targets.push(new RegExp(pattern));
  return targets;
}

/** Starts the error and performance reporter; a build without an ingest address reports nothing. */
export function startErrorReporter(settings = buildSettings): boolean {
  if (!settings.errorReporterDsn) return false;
  Sentry.init({
    dsn: settings.errorReporterDsn,
    environment: 'production',
    dataCollection: { userInfo: false },
    tracesSampleRate: 0.1,
    replaysSessionSampleRate: 0.1,
    replaysOnErrorSampleRate: 1.0,
    tracePropagationTargets: traceTargets(settings.errorReporterTracePattern),
    integrations: [
      Sentry.browserTracingIntegration(),
      Sentry.replayIntegration({ maskAllText: true, blockAllMedia: true }),
    ],
  });
  return true;
}
