import { describe, expect, it, vi } from 'vitest';

describe('entry', () => {
  it.each([
    ['/callback', true],
    ['/callback/', true],
    ['/callback///', true],
    ['/', false],
    ['/callbacks', false],
    ['/x/callback', false],
  ])('%s shows the callback page: %s', async (path, expected) => {
    const { isCallbackPath } = await import('./entryPath');
    expect(isCallbackPath(path)).toBe(expected);
  });
});

describe('error reporter', () => {
  it('starts only with an ingest address and sends trace headers only to the service addresses', async () => {
    const init = vi.fn();
    vi.doMock('@sentry/react', () => ({
      init,
      browserTracingIntegration: () => ({ name: 'tracing' }),
      replayIntegration: (options: unknown) => ({ name: 'replay', options }),
    }));
    const { startErrorReporter, traceTargets } = await import('./errorReporter');
    const settings = {
      serviceOrigin: '',
      userTokenPrefix: '',
      updateManifestUrl: '',
      updatePublicKey: '',
      installerUrls: { windows: '', macos: '', linux: '' },
      exportPages: { chatgpt: '', claude: '', gemini: '' },
      errorReporterDsn: '',
      errorReporterTracePattern: '^https://api\\.example\\.com',
    };
    expect(await startErrorReporter(settings)).toBe(false);
    expect(init).not.toHaveBeenCalled();
    expect(
      await startErrorReporter({ ...settings, errorReporterDsn: 'https://key@ingest.example.com/1' }),
    ).toBe(true);
    expect(init).toHaveBeenCalledWith(
      expect.objectContaining({
        environment: 'production',
        tracesSampleRate: 0.1,
        replaysSessionSampleRate: 0.1,
        replaysOnErrorSampleRate: 1.0,
        dataCollection: { userInfo: false },
      }),
    );
    const targets = traceTargets(settings.errorReporterTracePattern);
    const matches = (url: string) =>
      targets.some((t) => (typeof t === 'string' ? url.includes(t) : t.test(url)));
    expect(matches('http://127.0.0.1:3847/chat')).toBe(true);
    expect(matches('https://api.example.com/chat')).toBe(true);
    expect(matches('https://elsewhere.example.org/')).toBe(false);
  });
});
