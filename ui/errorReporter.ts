import { buildSettings } from '../client/config';

/** Trace headers go only to the local host and to the hosted service's addresses. */
export function traceTargets(pattern: string): (string | RegExp)[] {
  const targets: (string | RegExp)[] = ['localhost', /^https?:\/\/127\.0\.0\.1(:\d+)?\//];
  if (pattern) targets.push(new RegExp(pattern));
  return targets;
}

/**
 * Starts the error and performance reporter. A build without an ingest address reports nothing and
 * does not even load the reporter's code.
 */
export async function startErrorReporter(settings = buildSettings): Promise<boolean> {
  if (!settings.errorReporterDsn) return false;
  const Sentry = await import('@sentry/react');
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
