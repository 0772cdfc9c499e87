// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SettingsPanel } from './SettingsPanel';
import type { SettingsService } from './settingsService';
import {
  agentState,
  billingSummary,
  deferred,
  device,
  testService,
  type TestServiceData,
} from '../../tests/support/settings-service';

function renderPanel(service: SettingsService) {
  const onClose = vi.fn();
  const utils = render(<SettingsPanel open service={service} onClose={onClose} />);
  const setOpen = (open: boolean) =>
    utils.rerender(<SettingsPanel open={open} service={service} onClose={onClose} />);
  return { onClose, setOpen };
}

async function openSection(name: string) {
  await userEvent.click(screen.getByRole('tab', { name }));
}

async function loaded(service: SettingsService) {
  renderPanel(service);
  await vi.waitFor(() => expect(service.listTokens).toHaveBeenCalled());
  await act(async () => undefined);
}

describe('loading', () => {
  it('asks for five things at every opening and tolerates missing usage and billing', async () => {
    const { service } = testService({
      usageReport: vi.fn(() => Promise.reject(new Error('Failed to fetch usage: 500'))),
      billingSummary: vi.fn(() => Promise.reject(new Error('Failed to fetch billing: 500'))),
    });
    const { setOpen } = renderPanel(service);
    await screen.findByText('No devices yet.');
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Devices' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.queryByRole('alert')).toBeNull();
    await openSection('Usage');
    expect(screen.getByText("Couldn't load usage.")).toBeInTheDocument();
    await openSection('Billing');
    expect(screen.getByText("Couldn't load billing.")).toBeInTheDocument();

    setOpen(false);
    setOpen(true);
    await vi.waitFor(() => expect(service.listDevices).toHaveBeenCalledTimes(2));
    for (const call of [
      service.listModelKeys,
      service.listTokens,
      service.billingSummary,
      service.usageReport,
    ]) {
      expect(call).toHaveBeenCalledTimes(2);
    }
    expect(service.usageReport).toHaveBeenLastCalledWith('30d');
    // The section chosen last time is the one shown again.
    expect(screen.getByRole('tab', { name: 'Billing' })).toHaveAttribute('aria-selected', 'true');
  });

  it.each([
    ['devices', 'listDevices', new Error('Failed to fetch devices: 503'), 'Failed to fetch devices: 503'],
    [
      'model keys',
      'listModelKeys',
      new Error('Failed to fetch model keys: 500'),
      'Failed to fetch model keys: 500',
    ],
    ['tokens, with no message', 'listTokens', new Error(''), 'Failed to load settings'],
  ] as const)('a failure of %s fails the whole load', async (_name, call, failure, line) => {
    const { service } = testService(
      { [call]: vi.fn(() => Promise.reject(failure)) },
      { tokens: [{ id: 't1', name: 'ci', token_prefix: 'tvn_pat_ab' }] },
    );
    renderPanel(service);
    expect(await screen.findByRole('alert')).toHaveTextContent(line);
    expect(screen.getByText('No devices yet.')).toBeInTheDocument();
    await openSection('Access tokens');
    expect(screen.getByText('No tokens yet.')).toBeInTheDocument();
    expect(screen.queryByText('ci')).toBeNull();
  });

  it('keeps what the last good load showed when a later one fails', async () => {
    const data: Partial<TestServiceData> = { devices: [device('a', { name: 'Studio' })] };
    const { service } = testService({}, data);
    const { setOpen } = renderPanel(service);
    await screen.findByText('Studio');
    vi.mocked(service.listTokens).mockRejectedValueOnce(new Error('Failed to fetch tokens: 502'));
    vi.mocked(service.listDevices).mockResolvedValueOnce({ devices: [], thisInstallId: '' });
    setOpen(false);
    setOpen(true);
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to fetch tokens: 502');
    expect(screen.getByText('Studio')).toBeInTheDocument();
  });

  it('closes through its close button or Escape, forgetting what was typed and the fresh token', async () => {
    const { service } = testService({}, { keys: [{ provider: 'openai', configured: false }] });
    const { onClose, setOpen } = renderPanel(service);
    await openSection('Access tokens');
    await userEvent.type(screen.getByPlaceholderText('Token name (e.g. ci-box)'), 'ci-box');
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
    await screen.findByText('tvn_pat_secret');
    await userEvent.type(screen.getByPlaceholderText('Token name (e.g. ci-box)'), 'half typed');
    await openSection('Models');
    await userEvent.type(screen.getByLabelText('openai key'), 'sk-typed');
    await userEvent.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    setOpen(false);
    setOpen(true);
    await vi.waitFor(() => expect(service.listTokens).toHaveBeenCalledTimes(3));
    expect(screen.getByLabelText('openai key')).toHaveValue('');
    await openSection('Access tokens');
    expect(screen.queryByText('tvn_pat_secret')).toBeNull();
    expect(screen.getByPlaceholderText('Token name (e.g. ci-box)')).toHaveValue('');
  });
});

describe('a slow first load', () => {
  it('says it is loading, not that there is nothing, until the answers arrive', async () => {
    const billing = deferred<ReturnType<typeof billingSummary>>();
    const { service } = testService(
      { billingSummary: vi.fn(() => billing.promise) },
      { tokens: [{ id: 't1', name: 'ci-box', token_prefix: 'tvn_pat_ab' }] },
    );
    render(<SettingsPanel open service={service} onClose={() => undefined} />);
    for (const section of ['Devices', 'Access tokens', 'Usage', 'Billing']) {
      await userEvent.click(screen.getByRole('tab', { name: section }));
      expect(screen.getByRole('status')).toHaveTextContent('Loading…');
      expect(screen.queryByText(/^No (tokens|devices) yet\.$|^Couldn't load/)).toBeNull();
    }
    await act(async () => billing.resolve(billingSummary()));
    await userEvent.click(screen.getByRole('tab', { name: 'Access tokens' }));
    expect(screen.getByText('ci-box')).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).toBeNull();
  });
});

describe('the tab row', () => {
  it('moves between sections with the arrow keys, wrapping at the ends, and with Home and End', async () => {
    const { service } = testService();
    await loaded(service);
    screen.getByRole('tab', { name: 'Devices' }).focus();
    const selected = () => screen.getByRole('tab', { selected: true });
    await userEvent.keyboard('{ArrowLeft}');
    expect(selected()).toHaveTextContent('Account');
    expect(selected()).toHaveFocus();
    await userEvent.keyboard('{ArrowRight}{ArrowRight}');
    expect(selected()).toHaveTextContent('Models');
    await userEvent.keyboard('{End}');
    expect(selected()).toHaveTextContent('Account');
    await userEvent.keyboard('{Home}');
    expect(selected()).toHaveTextContent('Devices');
    expect(screen.getByText('No devices yet.')).toBeInTheDocument();
  });
});

describe('the busy flag', () => {
  it('disables the action buttons while one action runs, except the ones that stay usable', async () => {
    const revoke = deferred<void>();
    const { service } = testService(
      { revokeToken: vi.fn(() => revoke.promise) },
      { tokens: [{ id: 't1', name: 'ci', token_prefix: 'tvn_pat_ab' }] },
    );
    await loaded(service);
    await openSection('Access tokens');
    await userEvent.type(screen.getByPlaceholderText('Token name (e.g. ci-box)'), 'next');
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
    await screen.findByText('tvn_pat_secret');
    await userEvent.click(screen.getByRole('button', { name: 'Revoke' }));
    expect(screen.getByRole('button', { name: 'Revoke' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Done' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Close settings' })).toBeEnabled();
    await openSection('Account');
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Deleting…' })).toBeDisabled();
    await openSection('Usage');
    expect(screen.getByRole('button', { name: '7 days' })).toBeEnabled();
    await act(async () => revoke.reject(new Error('Failed to revoke token: 500')));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to revoke token: 500');
    await openSection('Account');
    expect(screen.getByRole('button', { name: 'Delete my account' })).toBeInTheDocument();
  });
});

describe('devices', () => {
  const devices = [
    device('a', { is_primary: true, install_id: 'install-a', model: undefined, platform: 'darwin' }),
    device('b', { custom_name: 'Work box', name: 'mbp-2021', model: 'MacBook Air' }),
    device('c', { custom_name: '', name: 'linux-tower', model: undefined }),
  ];

  it('shows badges, the second line and Make primary only for devices that are not primary', async () => {
    const { service } = testService({}, { devices, thisInstallId: 'install-a' });
    await loaded(service);
    const rows = screen.getAllByRole('listitem');
    expect(within(rows[0]!).getByText('this machine')).toBeInTheDocument();
    expect(within(rows[0]!).getByText('primary')).toBeInTheDocument();
    expect(within(rows[0]!).getByText('darwin · last seen never')).toBeInTheDocument();
    expect(within(rows[0]!).queryByRole('button', { name: 'Make primary' })).toBeNull();
    expect(within(rows[1]!).getByText('Work box')).toBeInTheDocument();
    expect(
      within(rows[1]!).getByText('MacBook Air · last seen never · reports as mbp-2021'),
    ).toBeInTheDocument();
    expect(within(rows[2]!).getByText('linux-tower')).toBeInTheDocument();
    expect(within(rows[2]!).getByText('unknown · last seen never')).toBeInTheDocument();
    await userEvent.click(within(rows[2]!).getByRole('button', { name: 'Make primary' }));
    expect(service.setPrimaryDevice).toHaveBeenCalledWith('c');
  });

  it('renames with Enter exactly as typed, leaves with Escape, and keeps one row in rename mode', async () => {
    const { service } = testService({}, { devices });
    await loaded(service);
    const [, second, third] = screen.getAllByRole('listitem');
    await userEvent.click(within(second!).getByRole('button', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Rename mbp-2021' });
    expect(field).toHaveFocus();
    expect(field).toHaveValue('Work box');
    expect(field).toHaveAttribute('maxLength', '120');
    expect(field).toHaveAttribute('placeholder', 'mbp-2021');
    await userEvent.click(within(third!).getByRole('button', { name: 'Rename' }));
    expect(screen.queryByRole('textbox', { name: 'Rename mbp-2021' })).toBeNull();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('textbox', { name: 'Rename linux-tower' })).toBeNull();
    expect(service.renameDevice).not.toHaveBeenCalled();
    // That Escape was the rename field's own: the panel stays open.
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument();

    await userEvent.click(
      within(screen.getAllByRole('listitem')[1]!).getByRole('button', { name: 'Rename' }),
    );
    await userEvent.clear(screen.getByRole('textbox', { name: 'Rename mbp-2021' }));
    await userEvent.keyboard('  Desk {Enter}');
    expect(service.renameDevice).toHaveBeenCalledWith('b', '  Desk ');
    await vi.waitFor(() => expect(screen.queryByRole('textbox', { name: 'Rename mbp-2021' })).toBeNull());
  });

  it('shows the desktop nudge in the browser and the always-on row in the desktop app', async () => {
    const browser = testService({}, { devices });
    await loaded(browser.service);
    expect(screen.getByText('Device sync lives on the desktop app')).toBeInTheDocument();
    expect(screen.queryByText('Always-on ingest')).toBeNull();
    expect(browser.service.readWatchAgentState).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Download the desktop app' }));
    expect(browser.service.openExternal).toHaveBeenCalledWith('https://example.com/Tavrin.dmg');
  });

  it('disables the download, with its reason, where the build has no installer', async () => {
    const { service } = testService({ desktopInstallerAddress: null }, { devices });
    await loaded(service);
    const download = screen.getByRole('button', { name: 'Download the desktop app' });
    expect(download).toBeDisabled();
    expect(download).toHaveAccessibleDescription('No download is configured for this build.');
  });

  it.each([
    ['linux', 'On — new sessions on this computer sync automatically, even when the app is closed.'],
    ['windows', 'On — new sessions on this PC sync automatically, even when the app is closed.'],
  ] as const)('names the machine in the words of %s', async (platform, line) => {
    const { service } = testService({
      hosted: true,
      platform,
      readWatchAgentState: vi.fn(async () => agentState('running')),
    });
    await loaded(service);
    expect(await screen.findByText(line)).toBeInTheDocument();
  });

  it.each([
    [
      'not-installed',
      'Off — turn on to sync this Mac’s sessions automatically in the background.',
      'Turn on',
    ],
    ['installed', 'Installed but not running — it starts at your next login, or turn it on now.', 'Turn on'],
    ['running', 'On — new sessions on this Mac sync automatically, even when the app is closed.', 'Turn off'],
  ] as const)('in the desktop app an agent that is %s offers its button', async (status, line, button) => {
    const { service } = testService({
      hosted: true,
      readWatchAgentState: vi
        .fn()
        .mockResolvedValueOnce(agentState(status))
        .mockResolvedValue(agentState('not-installed')),
    });
    await loaded(service);
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.queryByText('Device sync lives on the desktop app')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: button }));
    if (status === 'running') {
      expect(service.uninstallWatchAgent).toHaveBeenCalled();
      expect(await screen.findByText(/^Off — turn on/)).toBeInTheDocument();
    } else {
      expect(service.turnOnWatchAgent).toHaveBeenCalled();
      expect(await screen.findByText(/^On — new sessions/)).toBeInTheDocument();
    }
  });
});

describe('the watch agent when something is wrong', () => {
  it.each([
    [
      'a refused token',
      agentState('running', { tokenRejected: true }),
      /^Sync stopped — the service no longer accepts the watch agent’s token/,
      'Reconnect',
    ],
    [
      'a missing agent',
      agentState('unavailable', { problem: 'watcher sidecar not found next to /opt/tavrin' }),
      /missing or not working on this Mac.*\(watcher sidecar not found next to \/opt\/tavrin\)/,
      'Check again',
    ],
  ] as const)('says so for %s, with the one action that repairs it', async (_, state, line, button) => {
    const { service } = testService({
      hosted: true,
      readWatchAgentState: vi.fn().mockResolvedValueOnce(state).mockResolvedValue(agentState('running')),
    });
    await loaded(service);
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(
      screen.getAllByRole('button', { name: /^(Turn on|Turn off|Reconnect|Check again)$/ }),
    ).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: button }));
    expect(await screen.findByText(/^On — new sessions/)).toBeInTheDocument();
    expect(service.turnOnWatchAgent).toHaveBeenCalledTimes(button === 'Reconnect' ? 1 : 0);
  });

  it('shows why turning on failed and what the agent is then', async () => {
    const { service } = testService({
      hosted: true,
      turnOnWatchAgent: vi.fn(() => Promise.reject(new Error('Failed to create token: 500'))),
    });
    await loaded(service);
    await userEvent.click(await screen.findByRole('button', { name: 'Turn on' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not turn on always-on ingest: Failed to create token: 500',
    );
    expect(screen.getByText(/^Off — turn on/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Turn on' })).toBeEnabled();
  });

  it('shows a hanging install as progress that can be cancelled, leaving the rest of the panel usable', async () => {
    let signal: AbortSignal | null = null;
    const { service } = testService(
      {
        hosted: true,
        turnOnWatchAgent: vi.fn(
          (given: AbortSignal) =>
            new Promise<never>((_, reject) => {
              signal = given;
              given.addEventListener('abort', () => reject(new Error('Turning on was cancelled.')));
            }),
        ),
      },
      { devices: [device('a')] },
    );
    await loaded(service);
    await userEvent.click(await screen.findByRole('button', { name: 'Turn on' }));
    expect(await screen.findByRole('status')).toHaveTextContent(/^Turning on/);
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    // Another action of the panel still runs while the install hangs.
    await userEvent.click(screen.getByRole('button', { name: 'Make primary' }));
    expect(service.setPrimaryDevice).toHaveBeenCalledWith('a');
    await userEvent.click(screen.getByRole('tab', { name: 'Access tokens' }));
    await userEvent.click(screen.getByRole('tab', { name: 'Devices' }));

    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(signal!.aborted).toBe(true);
    expect(await screen.findByText(/^Off — turn on/)).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('progressbar')).toBeNull();
  });
});

describe('models', () => {
  it('saves a trimmed key, reloads the keys only, and a removal reloads the active source too', async () => {
    const { service, data } = testService(
      { hostedService: true },
      { keys: [{ provider: 'anthropic', configured: false }] },
    );
    await loaded(service);
    await openSection('Models');
    expect(screen.getByText(/^Your chat runs on Tavrin’s hosted models/)).toBeInTheDocument();
    const save = screen.getByRole('button', { name: 'Save' });
    await userEvent.type(screen.getByLabelText('anthropic key'), '   ');
    expect(save).toBeDisabled();
    await userEvent.type(screen.getByLabelText('anthropic key'), 'sk-ant-1 ');
    data.keys = [{ provider: 'anthropic', configured: true, updatedAt: new Date().toISOString() }];
    data.activeSource = 'anthropic';
    await userEvent.click(save);
    expect(service.saveModelKey).toHaveBeenCalledWith('anthropic', 'sk-ant-1');
    expect(await screen.findByText('key saved · updated just now')).toBeInTheDocument();
    expect(screen.getByLabelText('anthropic key')).toHaveValue('');
    expect(screen.getByPlaceholderText('Replace key…')).toBeInTheDocument();
    const source = screen.getByRole('combobox', { name: 'Active source' });
    expect(
      within(source)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['Tavrin (hosted, included)', 'anthropic']);
    expect(source).toHaveValue('local');
    await userEvent.selectOptions(source, 'anthropic');
    expect(service.setActiveSource).toHaveBeenCalledWith('anthropic');
    await vi.waitFor(() => expect(source).toHaveValue('anthropic'));

    data.keys = [{ provider: 'anthropic', configured: false }];
    data.activeSource = 'local';
    await userEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await vi.waitFor(() =>
      expect(screen.getByRole('combobox', { name: 'Active source' })).toHaveValue('local'),
    );
    expect(screen.getByText('no key')).toBeInTheDocument();
  });
});

describe('access tokens', () => {
  it('shows a new token once, through section changes, until Done', async () => {
    const { service, data } = testService();
    await loaded(service);
    await openSection('Access tokens');
    await userEvent.type(screen.getByPlaceholderText('Token name (e.g. ci-box)'), '  ci-box  ');
    data.tokens = [
      { id: 't1', name: 'ci-box', token_prefix: 'tvn_pat_se', last_used_at: null },
      { id: 't0', name: 'old', token_prefix: 'tvn_pat_ol', revoked_at: '2026-01-01T00:00:00Z' },
    ];
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(service.createToken).toHaveBeenCalledWith('ci-box');
    expect(await screen.findByText('tvn_pat_secret')).toBeInTheDocument();
    expect(screen.getByText('Copy this now.')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Token name (e.g. ci-box)')).toHaveValue('');
    const [active, revoked] = screen.getAllByRole('listitem');
    expect(within(active!).getByText('tvn_pat_se… · last used never')).toBeInTheDocument();
    expect(within(revoked!).getByText('revoked')).toBeInTheDocument();
    expect(revoked).toHaveClass('settings-row-dimmed');
    expect(within(revoked!).queryByRole('button', { name: 'Revoke' })).toBeNull();

    await openSection('Usage');
    await openSection('Access tokens');
    expect(screen.getByText('tvn_pat_secret')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByText('tvn_pat_secret')).toBeNull();
  });
});

describe('account', () => {
  it.each([
    ['DELETE', true],
    ['delete', true],
    ['  DeLeTe  ', true],
    ['DELET', false],
    ['DELETES', false],
    ['', false],
  ])('the confirmation %j enables deletion: %s', async (typed, enabled) => {
    const { service } = testService();
    await loaded(service);
    await openSection('Account');
    const field = screen.getByRole('textbox', { name: 'Type DELETE to confirm account deletion' });
    if (typed) await userEvent.type(field, typed);
    const button = screen.getByRole('button', { name: 'Delete my account' });
    if (!enabled) {
      expect(button).toBeDisabled();
      return;
    }
    expect(button).toBeEnabled();
    await userEvent.click(button);
    expect(service.deleteAccount).toHaveBeenCalled();
    await vi.waitFor(() => expect(service.reload).toHaveBeenCalled());
  });

  it.each([
    ['an address', vi.fn(async () => 'ada@example.com'), 'Signed in as ada@example.com'],
    ['none', vi.fn(async () => null), 'Signed in'],
    ['a failed read', vi.fn(async () => Promise.reject(new Error('offline'))), 'Signed in'],
  ])('names the account with %s', async (_name, accountEmail, line) => {
    const { service } = testService({ accountEmail });
    await loaded(service);
    await openSection('Account');
    expect(screen.getByText(line, { selector: 'strong' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reloads after signing out even when the stored session could not be cleared', async () => {
    const { service } = testService({ signOut: vi.fn(() => Promise.reject(new Error('disk full'))) });
    await loaded(service);
    await openSection('Account');
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await vi.waitFor(() => expect(service.reload).toHaveBeenCalled());
  });

  it('keeps the deletion text for the next opening and reloads nothing when deletion fails', async () => {
    const { service } = testService({
      deleteAccount: vi.fn(() => Promise.reject(new Error('Failed to delete account: 500'))),
      billingSummary: vi.fn(async () => billingSummary()),
    });
    const { setOpen } = renderPanel(service);
    await openSection('Account');
    await userEvent.type(
      screen.getByRole('textbox', { name: 'Type DELETE to confirm account deletion' }),
      'delete',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Delete my account' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to delete account: 500');
    expect(service.reload).not.toHaveBeenCalled();
    setOpen(false);
    setOpen(true);
    expect(screen.getByRole('textbox', { name: 'Type DELETE to confirm account deletion' })).toHaveValue(
      'delete',
    );
  });
});
