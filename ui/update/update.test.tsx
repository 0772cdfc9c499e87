// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import axe from 'axe-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetAppVersionForTests, type AvailableUpdate } from '../../client/host/update';
import { HOST_EVENT } from '../../client/host/events';
import { replaceStores } from '../../client/stores';
import { AutomaticUpdatesSwitch } from './AutomaticUpdatesSwitch';
import { UpdateBanner, UpdateNotice } from './UpdateBanner';
import { resetStartupCheckForTests, UpdateCenter } from './UpdateCenter';
import { UpdateDialog } from './UpdateDialog';
import type { UpdateDialogState } from './updateDialogContent';

const update: AvailableUpdate = {
  version: '0.4.0',
  currentVersion: '0.3.9',
  notes: null,
  downloadAndInstall: () => Promise.resolve(),
};

describe('UpdateDialog', () => {
  const table: { state: UpdateDialogState; title: string; body: string; buttons: string[] }[] = [
    {
      state: { status: 'checking', currentVersion: '0.3.9' },
      title: 'Checking for updates\u2026',
      body: 'You\u2019re currently on Tavrin version 0.3.9. One moment while we check.',
      buttons: [],
    },
    {
      state: { status: 'current', currentVersion: '0.3.9' },
      title: 'You\u2019re all good',
      body: 'You\u2019re currently on Tavrin version 0.3.9, the latest available version.',
      buttons: ['OK'],
    },
    {
      state: { status: 'available', currentVersion: '0.3.9', update },
      title: 'A new version of Tavrin is ready',
      body: 'You\u2019re currently on Tavrin version 0.3.9. Version 0.4.0 is available.',
      buttons: ['Later', 'Install and Relaunch'],
    },
    {
      state: { status: 'installing', currentVersion: '0.3.9', version: '0.4.0', progress: null },
      title: 'Installing Tavrin update\u2026',
      body: 'You\u2019re currently on Tavrin version 0.3.9. Downloading version 0.4.0\u2026.',
      buttons: [],
    },
    {
      state: { status: 'installing', currentVersion: '0.3.9', version: '0.4.0', progress: 43 },
      title: 'Installing Tavrin update\u2026',
      body: 'You\u2019re currently on Tavrin version 0.3.9. Downloading version 0.4.0 \u2014 43%.',
      buttons: [],
    },
    {
      state: {
        status: 'error',
        currentVersion: 'unknown',
        message: 'Could not fetch a valid release JSON from the remote',
        unreachable: true,
      },
      title: 'Couldn\u2019t check for updates',
      body:
        'You\u2019re currently on Tavrin version unknown. We couldn\u2019t reach the update service. ' +
        'Could not fetch a valid release JSON from the remote',
      buttons: ['Cancel', 'Try Again'],
    },
    {
      state: {
        status: 'error',
        currentVersion: '0.3.9',
        message: 'Updates are not set up in this build.',
        unreachable: false,
      },
      title: 'Couldn\u2019t check for updates',
      body: 'You\u2019re currently on Tavrin version 0.3.9. Updates are not set up in this build.',
      buttons: ['Cancel', 'Try Again'],
    },
    {
      state: {
        status: 'error',
        currentVersion: '0.3.9',
        message: 'The signature verification failed',
        unreachable: false,
        install: true,
      },
      title: 'Couldn\u2019t install the update',
      body: 'You\u2019re currently on Tavrin version 0.3.9. The signature verification failed',
      buttons: ['Cancel', 'Try Again'],
    },
  ];

  it.each(table)('$state.status $state.progress: title, body as description, buttons in order', (row) => {
    render(<UpdateDialog state={row.state} onAction={() => undefined} />);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe(row.title);
    expect(dialog).toHaveAccessibleDescription(row.body);
    expect(
      within(dialog)
        .queryAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(row.buttons);
  });

  // The window is the only place this dialog appears, so its accessibility is checked here; colours are
  // left to the browser suites, as the test document has no layout to measure them in.
  it.each(table)('$state.status $state.progress: axe-core finds nothing in the dialog', async (row) => {
    render(<UpdateDialog state={row.state} onAction={() => undefined} />);
    const result = await axe.run(screen.getByRole('dialog'), {
      resultTypes: ['violations'],
      rules: { 'color-contrast': { enabled: false } },
    });
    expect(result.violations.map((violation) => `${violation.id}: ${violation.help}`)).toEqual([]);
  });

  it('marks OK and Install and Relaunch as the primary buttons', () => {
    const { rerender } = render(
      <UpdateDialog state={{ status: 'current', currentVersion: '0.3.9' }} onAction={() => undefined} />,
    );
    expect(screen.getByRole('button', { name: 'OK' })).toHaveClass('button-primary');
    rerender(
      <UpdateDialog
        state={{ status: 'available', currentVersion: '0.3.9', update }}
        onAction={() => undefined}
      />,
    );
    expect(screen.getByRole('button', { name: 'Install and Relaunch' })).toHaveClass('button-primary');
    expect(screen.getByRole('button', { name: 'Later' })).not.toHaveClass('button-primary');
  });

  it('closes on Escape in every state but installing', () => {
    for (const row of table) {
      const onAction = vi.fn();
      const { unmount } = render(<UpdateDialog state={row.state} onAction={onAction} />);
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
      expect(onAction.mock.calls).toEqual(row.state.status === 'installing' ? [] : [['close']]);
      unmount();
    }
  });
});

describe('UpdateBanner', () => {
  it('offers the update, and while installing says so without a way out', () => {
    const onInstall = vi.fn();
    const onLater = vi.fn();
    const { rerender } = render(
      <UpdateBanner update={update} installing={false} onInstall={onInstall} onLater={onLater} />,
    );
    expect(screen.getByRole('status').textContent).toContain('Tavrin 0.4.0 is available.');
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(onInstall).toHaveBeenCalledTimes(1);
    expect(onLater).toHaveBeenCalledTimes(1);

    rerender(<UpdateBanner update={update} installing onInstall={onInstall} onLater={onLater} />);
    expect(screen.getByRole('status').textContent).toContain('Tavrin 0.4.0 is available. Installing\u2026');
    expect(screen.getByRole('button', { name: 'Updating\u2026' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Later' })).toBeNull();
  });

  it('axe-core finds nothing in the banner, offering or installing, nor in the notice', async () => {
    const { container } = render(
      <>
        <UpdateBanner
          update={update}
          installing={false}
          onInstall={() => undefined}
          onLater={() => undefined}
        />
        <UpdateBanner update={update} installing onInstall={() => undefined} onLater={() => undefined} />
        <UpdateNotice text="Tavrin 0.4.0 is now running." onDismiss={() => undefined} />
      </>,
    );
    const result = await axe.run(container, {
      resultTypes: ['violations'],
      rules: { 'color-contrast': { enabled: false } },
    });
    expect(result.violations.map((violation) => `${violation.id}: ${violation.help}`)).toEqual([]);
  });
});

// The desktop host as the update center sees it: a version, a scripted check and an install that
// reports progress and then succeeds or fails when the test says.
function installHost(check: () => unknown, installedVersion: string | null = null) {
  const calls: string[] = [];
  let finishInstall: (error?: Error) => void = () => undefined;
  const emit = (payload: unknown) =>
    window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { event: 'updater:progress', payload } }));
  window.__TAVRIN_HOST__ = {
    invoke(name: string) {
      calls.push(name);
      if (name === 'app:version') return Promise.resolve('0.3.9');
      if (name === 'updater:check') return Promise.resolve().then(check);
      if (name === 'process:restart') return Promise.resolve(null);
      if (name === 'updater:settle') return Promise.resolve(installedVersion);
      if (name === 'updater:install')
        return new Promise((resolve, reject) => {
          finishInstall = (error) => (error ? reject(error) : resolve(null));
        });
      return Promise.reject(new Error(`unexpected ${name}`));
    },
  };
  return { calls, emit, finish: (error?: Error) => act(() => finishInstall(error)) };
}

const menuCheck = () =>
  act(() => {
    window.dispatchEvent(
      new CustomEvent(HOST_EVENT, { detail: { event: 'app-menu:check-for-updates', payload: null } }),
    );
  });

describe('UpdateCenter', () => {
  const offer = { id: 'update-1', version: '0.4.0', currentVersion: '0.3.9', notes: null };
  let local: Record<string, string>;

  beforeEach(() => {
    forgetAppVersionForTests();
    resetStartupCheckForTests();
    local = { 'tavrin.updatePreference': 'manual' };
    replaceStores({
      local: {
        getItem: (k) => local[k] ?? null,
        setItem: (k, v) => void (local[k] = v),
        removeItem: (k) => void delete local[k],
      },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    delete window.__TAVRIN_HOST__;
    replaceStores({ local: null });
    vi.restoreAllMocks();
  });

  it('checks from the menu, installs with progress and restarts', async () => {
    const host = installHost(() => offer);
    render(<UpdateCenter />);
    await menuCheck();
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByText('A new version of Tavrin is ready');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Install and Relaunch' }));
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(
      'You\u2019re currently on Tavrin version 0.3.9. Downloading version 0.4.0\u2026.',
    );
    act(() => {
      host.emit({ id: 'update-1', event: 'Started', contentLength: 7 });
      host.emit({ id: 'update-1', event: 'Progress', chunkLength: 3 });
    });
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(
      'You\u2019re currently on Tavrin version 0.3.9. Downloading version 0.4.0 \u2014 43%.',
    );
    // Neither Escape nor another check takes the install off the screen.
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await menuCheck();
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(/43%/);
    await host.finish();
    await vi.waitFor(() => expect(host.calls).toContain('process:restart'));
  });

  it('shows a failed install as an error, and Try Again checks anew', async () => {
    const host = installHost(() => offer);
    render(<UpdateCenter />);
    await menuCheck();
    await userEvent.click(await screen.findByRole('button', { name: 'Install and Relaunch' }));
    await host.finish(new Error('The signature verification failed'));
    const dialog = await screen.findByRole('dialog');
    // The service was reached: the refusal is said as it is, with no "couldn't reach" before it.
    await within(dialog).findByText('Couldn\u2019t install the update');
    expect(dialog).toHaveAccessibleDescription(
      'You\u2019re currently on Tavrin version 0.3.9. The signature verification failed',
    );
    expect(host.calls).not.toContain('process:restart');

    await userEvent.click(within(dialog).getByRole('button', { name: 'Try Again' }));
    await screen.findByText('A new version of Tavrin is ready');
    expect(host.calls.filter((c) => c === 'updater:check')).toHaveLength(3);
    await userEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers a start-up update in the banner when the preference is manual, once per page', async () => {
    const host = installHost(() => offer);
    const { unmount } = render(<UpdateCenter />);
    expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.4.0 is available.');
    unmount();
    render(<UpdateCenter />);
    expect(host.calls.filter((c) => c === 'updater:check')).toHaveLength(1);
  });

  it('installs a start-up update at once otherwise, and falls back to the banner when that fails', async () => {
    delete local['tavrin.updatePreference'];
    const host = installHost(() => offer);
    render(<UpdateCenter />);
    await vi.waitFor(() => expect(host.calls).toContain('updater:install'));
    expect(screen.queryByRole('status')).toBeNull();
    await host.finish(new Error('The signature verification failed'));
    expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.4.0 is available.');
  });

  it.each([
    ['an unreachable download', 'The update could not be downloaded: Couldn\u2019t connect to server', true],
    [
      'a version the signature does not name',
      'The update was refused: the release offers version 9.9.9',
      false,
    ],
    ['an install already running', 'An update is already being installed', false],
    ['a copy outside its own folder', 'This copy of Tavrin can\u2019t update itself', false],
  ])('says what happened for %s', async (_name, message, unreachable) => {
    const host = installHost(() => offer);
    render(<UpdateCenter />);
    await menuCheck();
    await userEvent.click(await screen.findByRole('button', { name: 'Install and Relaunch' }));
    await host.finish(new Error(message));
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByText('Couldn\u2019t install the update');
    expect(dialog).toHaveAccessibleDescription(
      'You\u2019re currently on Tavrin version 0.3.9. ' +
        (unreachable ? 'We couldn\u2019t reach the update service. ' : '') +
        message,
    );
  });

  it('says once which version runs after an install and relaunch', async () => {
    installHost(() => null, '0.3.9');
    render(<UpdateCenter />);
    expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.3.9 is now running.');
    await userEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('never installs again on its own an offer that failed or did not take, until another arrives', async () => {
    delete local['tavrin.updatePreference'];
    // The relaunch after installing 0.4.0 came back as 0.3.9: said once, and no download follows.
    let host = installHost(() => offer, '0.4.0');
    const first = render(<UpdateCenter />);
    expect(await screen.findByRole('status')).toHaveTextContent(
      'The update to Tavrin 0.4.0 didn\u2019t take effect: this is still version 0.3.9.',
    );
    await vi.waitFor(() => expect(host.calls).toContain('updater:check'));
    expect(host.calls).not.toContain('updater:install');
    first.unmount();

    // The next start: the same offer is only offered, never fetched on its own.
    for (let start = 0; start < 3; start += 1) {
      forgetAppVersionForTests();
      resetStartupCheckForTests();
      host = installHost(() => offer);
      const again = render(<UpdateCenter />);
      expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.4.0 is available.');
      expect(host.calls).not.toContain('updater:install');
      again.unmount();
    }

    // A different offer is installed as usual; when that fails, it too is only offered from then on.
    forgetAppVersionForTests();
    resetStartupCheckForTests();
    host = installHost(() => ({ ...offer, id: 'update-2', version: '0.4.1' }));
    const newer = render(<UpdateCenter />);
    await vi.waitFor(() => expect(host.calls).toContain('updater:install'));
    await host.finish(new Error('The signature verification failed'));
    expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.4.1 is available.');
    newer.unmount();
    forgetAppVersionForTests();
    resetStartupCheckForTests();
    host = installHost(() => ({ ...offer, id: 'update-3', version: '0.4.1' }));
    render(<UpdateCenter />);
    expect(await screen.findByRole('status')).toHaveTextContent('Tavrin 0.4.1 is available.');
    expect(host.calls).not.toContain('updater:install');
  });
});

describe('AutomaticUpdatesSwitch', () => {
  let local: Record<string, string>;
  beforeEach(() => {
    local = {};
    replaceStores({
      local: {
        getItem: (k) => local[k] ?? null,
        setItem: (k, v) => void (local[k] = v),
        removeItem: (k) => void delete local[k],
      },
    });
    window.__TAVRIN_HOST__ = { invoke: () => Promise.resolve(null) };
  });
  afterEach(() => {
    delete window.__TAVRIN_HOST__;
    replaceStores({ local: null });
  });

  it('writes "manual" when off and removes the key when on', async () => {
    render(<AutomaticUpdatesSwitch />);
    const toggle = screen.getByRole('switch', { name: 'Install updates automatically' });
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(local['tavrin.updatePreference']).toBe('manual');
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect('tavrin.updatePreference' in local).toBe(false);
  });

  it('is not shown in a browser, where nothing updates itself', () => {
    delete window.__TAVRIN_HOST__;
    render(<AutomaticUpdatesSwitch />);
    expect(screen.queryByRole('switch')).toBeNull();
  });
});
