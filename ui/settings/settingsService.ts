// Everything the settings panel asks of the service and the host, in one record so that tests can
// hand the panel their own.
import { serviceOrigin } from '../../client/config';
import { deleteAccount, fetchAccountEmail } from '../../client/endpoints/account';
import { fetchDevices, renameDevice, setPrimaryDevice, type Device } from '../../client/endpoints/devices';
import {
  deleteModelKey,
  fetchModelKeys,
  saveModelKey,
  setActiveModelKeySource,
  type ModelKey,
} from '../../client/endpoints/model-keys';
import { createToken, listTokens, revokeToken, type AccessToken } from '../../client/endpoints/tokens';
import {
  fetchBilling,
  fetchUsage,
  openBillingPortal,
  setSoftCap,
  startCheckout,
} from '../../client/endpoints/usage';
import {
  readBillingSummary,
  readUsageReport,
  type BillingSummary,
  type UsageReport,
} from '../../client/endpoints/usage-records';
import { isHosted } from '../../client/host';
import {
  readWatchAgentState,
  thisInstallId,
  turnOnWatchAgent,
  uninstallWatchAgent,
  type WatchAgentState,
} from '../../client/host/watch-agent';
import { signOut } from '../../client/session/sign-in';
import { detectPlatform, installerAddress, type PlatformKey } from '../../client/platform';
import { openExternal } from '../../client/transport';
import type { UsagePeriodKey } from './usageLabels';

export type { WatchAgentState, WatchAgentStatus } from '../../client/host/watch-agent';

export interface SettingsService {
  listDevices(): Promise<{ devices: Device[]; thisInstallId: string }>;
  setPrimaryDevice(deviceId: string): Promise<Device[]>;
  renameDevice(deviceId: string, name: string): Promise<Device[]>;
  listModelKeys(): Promise<{ keys: ModelKey[]; activeSource: string }>;
  saveModelKey(provider: string, apiKey: string): Promise<void>;
  deleteModelKey(provider: string): Promise<void>;
  setActiveSource(source: string): Promise<string>;
  listTokens(): Promise<AccessToken[]>;
  createToken(name: string): Promise<string | null>;
  revokeToken(tokenId: string): Promise<void>;
  usageReport(period: UsagePeriodKey): Promise<UsageReport>;
  billingSummary(): Promise<BillingSummary>;
  setSpendingCap(credits: number | null): Promise<BillingSummary>;
  checkoutAddress(planId: string): Promise<string>;
  portalAddress(): Promise<string>;
  readWatchAgentState(): Promise<WatchAgentState>;
  /** Provisions and installs the agent; fails with the reason; `signal` stops the wait. */
  turnOnWatchAgent(signal: AbortSignal): Promise<WatchAgentState>;
  uninstallWatchAgent(): Promise<void>;
  signOut(): Promise<void>;
  deleteAccount(): Promise<void>;
  accountEmail(): Promise<string | null>;
  openExternal(address: string): Promise<void>;
  /** Starts the interface layer again from its entry (after sign-out or account deletion). */
  reload(): void;
  hosted: boolean;
  /** Talking to the hosted service rather than a locally running one; only texts depend on it. */
  hostedService: boolean;
  /** The running platform, for the words that name this machine. */
  platform: PlatformKey;
  /** The installer for the running platform; null when the build names none. */
  desktopInstallerAddress: string | null;
}

function address(value: unknown): string {
  if (typeof value !== 'string' || value === '') throw new Error('Something went wrong');
  return value;
}

export function liveSettingsService(): SettingsService {
  return {
    async listDevices() {
      const body = await fetchDevices(await thisInstallId());
      return { devices: body.devices, thisInstallId: body.thisInstallId ?? '' };
    },
    setPrimaryDevice,
    renameDevice,
    async listModelKeys() {
      const body = await fetchModelKeys();
      return {
        keys: body.keys,
        activeSource: typeof body.activeSource === 'string' ? body.activeSource : 'local',
      };
    },
    saveModelKey,
    deleteModelKey,
    setActiveSource: setActiveModelKeySource,
    listTokens,
    async createToken(name) {
      const body = await createToken(name);
      return typeof body.token === 'string' ? body.token : null;
    },
    revokeToken,
    usageReport: async (period) => readUsageReport(await fetchUsage(period)),
    billingSummary: async () => readBillingSummary(await fetchBilling()),
    setSpendingCap: async (credits) => readBillingSummary(await setSoftCap(credits)),
    checkoutAddress: async (planId) => address(await startCheckout(planId)),
    portalAddress: async () => address(await openBillingPortal()),
    readWatchAgentState,
    turnOnWatchAgent,
    uninstallWatchAgent,
    signOut,
    accountEmail: fetchAccountEmail,
    async deleteAccount() {
      await deleteAccount();
    },
    openExternal,
    reload: () => window.location.reload(),
    hosted: isHosted(),
    hostedService: !serviceOrigin().includes('127.0.0.1'),
    platform: detectPlatform(),
    desktopInstallerAddress: installerAddress(detectPlatform()),
  };
}
