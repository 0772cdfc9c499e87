// A scripted stand-in for the settings panel's service and host calls, for the component tests.
import { vi } from 'vitest';
import type { Device } from '../../client/endpoints/devices';
import type { ModelKey } from '../../client/endpoints/model-keys';
import type { AccessToken } from '../../client/endpoints/tokens';
import type { BillingSummary, UsageReport } from '../../client/endpoints/usage-records';
import type { SettingsService, WatchAgentState, WatchAgentStatus } from '../../ui/settings/settingsService';

/** What the agent's status read answers: a state, and what else it said. */
export function agentState(
  status: WatchAgentStatus,
  changes: Partial<WatchAgentState> = {},
): WatchAgentState {
  return { status, tokenRejected: false, installId: null, problem: null, ...changes };
}

export function device(id: string, changes: Partial<Device> = {}): Device {
  return {
    id,
    name: `${id}-reported`,
    custom_name: null,
    install_id: `install-${id}`,
    is_primary: false,
    model: 'MacBook Pro',
    last_seen_at: null,
    ...changes,
  };
}

export function usageReport(costUsd: number, changes: Partial<UsageReport> = {}): UsageReport {
  const total = {
    costUsd,
    tavrinCostUsd: costUsd,
    calls: 4,
    inputTokens: 100,
    outputTokens: 50,
    cacheReadTokens: 20,
    cacheWriteTokens: 0,
  };
  return {
    bucket: 'day',
    periodStart: new Date(0).toISOString(),
    periodEnd: new Date().toISOString(),
    timeline: [],
    total,
    byWorkload: [],
    bySubsystem: [],
    bySource: [],
    byModel: [],
    byProvider: [],
    recent: [],
    ...changes,
  };
}

export function billingSummary(changes: Partial<BillingSummary> = {}): BillingSummary {
  const plan = {
    id: 'free',
    name: 'Free',
    priceUsd: 0,
    blurb: 'Try it.',
    includedCredits: 1000,
    purchasable: false,
  };
  return {
    plan: { id: 'free', name: 'Free', priceUsd: 0, blurb: 'Try it.', overageUsdPerCredit: null },
    subscription: {
      status: 'active',
      cancelAtPeriodEnd: false,
      currentPeriodEnd: null,
      hasBillingAccount: false,
    },
    usage: {
      usedUsd: 1,
      limitUsd: 5,
      periodEnd: '2026-07-01T00:00:00.000Z',
      fraction: 0.2,
      state: 'ok',
      overageUsd: 0,
      calls: 7,
      cacheHitRate: 0.25,
      byModel: [],
    },
    softCapCredits: null,
    configured: true,
    catalog: [
      plan,
      { id: 'pro', name: 'Pro', priceUsd: 20, blurb: 'More.', includedCredits: 10000, purchasable: true },
    ],
    ...changes,
  };
}

export interface TestServiceData {
  devices: Device[];
  thisInstallId: string;
  keys: ModelKey[];
  activeSource: string;
  tokens: AccessToken[];
}

/** Every call is a spy; the lists answer from `data`, which a test may change between calls. */
export function testService(overrides: Partial<SettingsService> = {}, data: Partial<TestServiceData> = {}) {
  const state: TestServiceData = {
    devices: [],
    thisInstallId: 'install-a',
    keys: [],
    activeSource: 'local',
    tokens: [],
    ...data,
  };
  const service: SettingsService = {
    listDevices: vi.fn(async () => ({ devices: state.devices, thisInstallId: state.thisInstallId })),
    setPrimaryDevice: vi.fn(async () => state.devices),
    renameDevice: vi.fn(async () => state.devices),
    listModelKeys: vi.fn(async () => ({ keys: state.keys, activeSource: state.activeSource })),
    saveModelKey: vi.fn(async () => undefined),
    deleteModelKey: vi.fn(async () => undefined),
    setActiveSource: vi.fn(async (source: string) => source),
    listTokens: vi.fn(async () => state.tokens),
    createToken: vi.fn(async () => 'tvn_pat_secret'),
    revokeToken: vi.fn(async () => undefined),
    usageReport: vi.fn(async () => usageReport(1.5)),
    billingSummary: vi.fn(async () => billingSummary()),
    setSpendingCap: vi.fn(async (credits: number | null) => billingSummary({ softCapCredits: credits })),
    checkoutAddress: vi.fn(async () => 'http://127.0.0.1:3847/billing/pay'),
    portalAddress: vi.fn(async () => 'http://127.0.0.1:3847/billing/manage'),
    readWatchAgentState: vi.fn(async () => agentState('not-installed')),
    turnOnWatchAgent: vi.fn(async () => agentState('running')),
    uninstallWatchAgent: vi.fn(async () => undefined),
    signOut: vi.fn(async () => undefined),
    deleteAccount: vi.fn(async () => undefined),
    accountEmail: vi.fn(async (): Promise<string | null> => 'ada@example.com'),
    openExternal: vi.fn(async () => undefined),
    reload: vi.fn(),
    hosted: false,
    hostedService: false,
    platform: 'macos',
    desktopInstallerAddress: 'https://example.com/Tavrin.dmg',
    ...overrides,
  };
  return { service, data: state };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
