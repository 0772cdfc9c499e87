// The settings panel's state and its service traffic: the load on every opening, the one action at a
// time behind the busy flag, and the usage period's own load. Sections only draw it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Device } from '../../client/endpoints/devices';
import type { ModelKey } from '../../client/endpoints/model-keys';
import type { AccessToken } from '../../client/endpoints/tokens';
import type { BillingSummary, UsageReport } from '../../client/endpoints/usage-records';
import { billingChanged, capInputText, parseCapInput } from './billing';
import type { SettingsService } from './settingsService';
import { useWatchAgent } from './useWatchAgent';
import { INITIAL_PERIOD, type UsagePeriodKey } from './usageLabels';

export type SectionKey = 'devices' | 'models' | 'tokens' | 'usage' | 'billing' | 'account';

export const SECTIONS: readonly { key: SectionKey; title: string }[] = [
  { key: 'devices', title: 'Devices' },
  { key: 'models', title: 'Models' },
  { key: 'tokens', title: 'Access tokens' },
  { key: 'usage', title: 'Usage' },
  { key: 'billing', title: 'Billing' },
  { key: 'account', title: 'Account' },
];

export const LOAD_FAILED = 'Failed to load settings';
export const ACTION_FAILED = 'Something went wrong';
export const PERIOD_FAILED = 'Could not load usage for that period.';

/** While a checkout or billing page is out, the summary is read again this often, and on focus. */
export const BILLING_RECHECK_MS = 3000;
/** How long after opening such a page the panel keeps checking. */
export const BILLING_RECHECK_FOR_MS = 15 * 60_000;

export interface Rename {
  deviceId: string;
  text: string;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

export function useSettingsPanel(open: boolean, service: SettingsService) {
  const [section, setSection] = useState<SectionKey>('devices');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [devices, setDevices] = useState<Device[]>([]);
  const [thisInstallId, setThisInstallId] = useState('');
  const [rename, setRename] = useState<Rename | null>(null);
  const [keys, setKeys] = useState<ModelKey[]>([]);
  const [activeSource, setActiveSource] = useState('local');
  const [keyInputs, setKeyInputs] = useState<Record<string, string>>({});
  const [tokens, setTokens] = useState<AccessToken[]>([]);
  const [freshToken, setFreshToken] = useState<string | null>(null);
  const [tokenName, setTokenName] = useState('');
  const [usage, setUsage] = useState<UsageReport | null>(null);
  const [period, setPeriod] = useState<UsagePeriodKey>(INITIAL_PERIOD);
  // The period of the report on screen: after a failed period load it differs from the selection, and
  // the figures keep the label of the period they belong to.
  const [reportPeriod, setReportPeriod] = useState<UsagePeriodKey>(INITIAL_PERIOD);
  const [periodLoading, setPeriodLoading] = useState(false);
  const [billing, setBilling] = useState<BillingSummary | null>(null);
  const [capInput, setCapInput] = useState('');
  const [deleteText, setDeleteText] = useState('');
  const [accountEmail, setAccountEmail] = useState<string | null>(null);
  // Set when a checkout or billing page was opened: what the user does there changes the plan behind
  // the panel's back, so the summary is read again until it changes or the wait runs out.
  const [billingOutSince, setBillingOutSince] = useState<number | null>(null);
  // Nothing has loaded yet (a first opening still waiting): sections say so instead of "No tokens yet.".
  const [firstLoad, setFirstLoad] = useState(true);
  const [loading, setLoading] = useState(false);

  const watchAgent = useWatchAgent(service, setError);
  const { refreshAgent } = watchAgent;
  const mounted = useRef(true);
  const loadRun = useRef(0);
  const periodRef = useRef(period);
  periodRef.current = period;
  const reportPeriodRef = useRef(reportPeriod);
  reportPeriodRef.current = reportPeriod;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new opening (or closing) makes the answers of an earlier load stale.
  useEffect(() => {
    const run = ++loadRun.current;
    if (!open) return;
    const current = () => mounted.current && loadRun.current === run;
    setError(null);
    setLoading(true);
    // The account's address is only shown; its failure takes nothing else down.
    service
      .accountEmail()
      .then((email) => {
        if (current()) setAccountEmail(email);
      })
      .catch(() => undefined);
    const asked = periodRef.current;
    void (async () => {
      const [devicesAnswer, keysAnswer, tokensAnswer, billingAnswer, usageAnswer] = await Promise.allSettled([
        service.listDevices(),
        service.listModelKeys(),
        service.listTokens(),
        service.billingSummary(),
        service.usageReport(asked),
      ]);
      if (!current()) return;
      setLoading(false);
      for (const answer of [devicesAnswer, keysAnswer, tokensAnswer]) {
        if (answer.status === 'rejected') {
          setError(messageOf(answer.reason) || LOAD_FAILED);
          return;
        }
      }
      if (
        devicesAnswer.status !== 'fulfilled' ||
        keysAnswer.status !== 'fulfilled' ||
        tokensAnswer.status !== 'fulfilled'
      ) {
        return;
      }
      setDevices(devicesAnswer.value.devices);
      setThisInstallId(devicesAnswer.value.thisInstallId);
      setKeys(keysAnswer.value.keys);
      setActiveSource(keysAnswer.value.activeSource);
      setTokens(tokensAnswer.value);
      const summary = billingAnswer.status === 'fulfilled' ? billingAnswer.value : null;
      setBilling(summary);
      setCapInput(capInputText(summary?.softCapCredits ?? null));
      setUsage(usageAnswer.status === 'fulfilled' ? usageAnswer.value : null);
      setReportPeriod(asked);
      setFirstLoad(false);
      if (service.hosted && current()) await refreshAgent();
    })();
  }, [open, service, refreshAgent]);

  useEffect(() => {
    if (!open || billingOutSince === null) return;
    let stopped = false;
    let reading = false;
    const before = billing;
    const recheck = async () => {
      if (reading || stopped) return;
      if (Date.now() - billingOutSince > BILLING_RECHECK_FOR_MS) {
        setBillingOutSince(null);
        return;
      }
      reading = true;
      try {
        const summary = await service.billingSummary();
        if (stopped || !mounted.current) return;
        setBilling(summary);
        // The typed cap is left alone unless the saved cap itself changed.
        if (summary.softCapCredits !== before?.softCapCredits)
          setCapInput(capInputText(summary.softCapCredits));
        if (billingChanged(before, summary)) setBillingOutSince(null);
      } catch {
        // A failed read is retried on the next tick; the figures shown stay.
      } finally {
        reading = false;
      }
    };
    const onVisible = () => {
      if (document.visibilityState === 'visible') void recheck();
    };
    const timer = window.setInterval(() => void recheck(), BILLING_RECHECK_MS);
    window.addEventListener('focus', onVisible);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      stopped = true;
      window.clearInterval(timer);
      window.removeEventListener('focus', onVisible);
      document.removeEventListener('visibilitychange', onVisible);
    };
    // `billing` is read once as the state to compare against; its own updates must not restart this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, billingOutSince, service]);

  /** Runs one user action: busy while it runs, its failure on the error line. */
  const act = useCallback(async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      if (mounted.current) setError(messageOf(failure) || ACTION_FAILED);
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  const reloadKeys = async () => setKeys((await service.listModelKeys()).keys);

  const actions = {
    setSection,
    close(onClose: () => void) {
      setFreshToken(null);
      setTokenName('');
      setKeyInputs({});
      onClose();
    },

    turnAgentOn: watchAgent.turnAgentOn,
    turnAgentOff: watchAgent.turnAgentOff,
    cancelAgent: watchAgent.cancelAgent,
    checkAgent: refreshAgent,
    startRename: (device: Device) => setRename({ deviceId: device.id, text: device.custom_name ?? '' }),
    typeRename: (text: string) => setRename((current) => (current ? { ...current, text } : current)),
    cancelRename: () => setRename(null),
    saveRename: () =>
      act(async () => {
        if (!rename) return;
        setDevices(await service.renameDevice(rename.deviceId, rename.text));
        setRename(null);
      }),
    makePrimary: (deviceId: string) => act(async () => setDevices(await service.setPrimaryDevice(deviceId))),

    chooseSource: (source: string) => act(async () => setActiveSource(await service.setActiveSource(source))),
    typeKey: (provider: string, text: string) => setKeyInputs((inputs) => ({ ...inputs, [provider]: text })),
    saveKey: (provider: string) =>
      act(async () => {
        await service.saveModelKey(provider, (keyInputs[provider] ?? '').trim());
        setKeyInputs((inputs) => ({ ...inputs, [provider]: '' }));
        await reloadKeys();
      }),
    removeKey: (provider: string) =>
      act(async () => {
        await service.deleteModelKey(provider);
        const answer = await service.listModelKeys();
        setKeys(answer.keys);
        setActiveSource(answer.activeSource);
      }),

    setTokenName,
    createToken: () =>
      act(async () => {
        const token = await service.createToken(tokenName.trim());
        // Shown before the list reloads: the secret is never given out again.
        setFreshToken(token);
        setTokenName('');
        setTokens(await service.listTokens());
      }),
    dismissFreshToken: () => setFreshToken(null),
    revokeToken: (tokenId: string) =>
      act(async () => {
        await service.revokeToken(tokenId);
        setTokens(await service.listTokens());
      }),

    async choosePeriod(next: UsagePeriodKey) {
      setPeriod(next);
      setPeriodLoading(true);
      try {
        const report = await service.usageReport(next);
        if (mounted.current) {
          setUsage(report);
          setReportPeriod(next);
        }
      } catch {
        // The picker goes back to the period the figures on screen belong to.
        if (mounted.current) {
          setError(PERIOD_FAILED);
          setPeriod(reportPeriodRef.current);
        }
      } finally {
        if (mounted.current) setPeriodLoading(false);
      }
    },
    setCapInput,
    saveCap: () =>
      act(async () => {
        const summary = await service.setSpendingCap(parseCapInput(capInput));
        setBilling(summary);
        setCapInput(capInputText(summary.softCapCredits));
      }),
    manageBilling: () =>
      act(async () => {
        await service.openExternal(await service.portalAddress());
        setBillingOutSince(Date.now());
      }),
    choosePlan: (planId: string) =>
      act(async () => {
        await service.openExternal(await service.checkoutAddress(planId));
        setBillingOutSince(Date.now());
      }),

    async signOut() {
      await service.signOut().catch(() => undefined);
      service.reload();
    },
    setDeleteText,
    deleteAccount: () =>
      act(async () => {
        await service.deleteAccount();
        service.reload();
      }),
  };

  return {
    state: {
      section,
      error,
      busy,
      devices,
      thisInstallId,
      agent: watchAgent.agent,
      agentWork: watchAgent.agentWork,
      rename,
      keys,
      activeSource,
      keyInputs,
      tokens,
      freshToken,
      tokenName,
      usage,
      period,
      reportPeriod,
      periodLoading,
      /** A load runs and nothing has loaded before: sections show that instead of their empty texts. */
      awaitingFirstLoad: firstLoad && loading,
      billing,
      capInput,
      deleteText,
      accountEmail,
    },
    actions,
  };
}

export type SettingsPanelModel = ReturnType<typeof useSettingsPanel>;
export type SettingsState = SettingsPanelModel['state'];
export type SettingsActions = SettingsPanelModel['actions'];
