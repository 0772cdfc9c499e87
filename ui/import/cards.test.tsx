// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { emptyResult, type ImportReport, type ImportResult } from '../../client/import/history-import';
import type { WatchAgentStatus } from '../../client/host/watch-agent';
import { ExportImportCard } from './ExportImportCard';
import { LocalSessionsCard } from './LocalSessionsCard';

const mode = vi.hoisted(() => ({ hosted: true }));
vi.mock('../../client/transport', () => ({ isHosted: () => mode.hosted, openExternal: vi.fn() }));
const configured = vi.hoisted(() => ({
  installerUrls: {
    macos: 'https://example.com/Tavrin.dmg',
    windows: 'https://example.com/Tavrin.msi',
    linux: '',
  },
  exportPages: { chatgpt: 'https://chat.example.com/', claude: 'https://claude.example.com/export' },
}));
vi.mock('../../client/config', () => ({ buildSettings: configured }));

describe('ExportImportCard', () => {
  it('shows the busy texts on its button, then gives the notice; a failure shows as an alert', async () => {
    let report!: ImportReport;
    const settle: { resolve(result: ImportResult): void; reject(error: unknown): void }[] = [];
    const run = vi.fn(
      (_file: unknown, _source: string, r: ImportReport) =>
        new Promise<ImportResult>((resolve, reject) => {
          report = r;
          settle.push({ resolve, reject });
        }),
    );
    const onImported = vi.fn();
    render(<ExportImportCard source="claude" recommended={false} onImported={onImported} runImport={run} />);
    expect(screen.getByRole('heading', { name: 'Import your Claude history' })).toBeInTheDocument();
    expect(screen.getByText('minutes')).toHaveClass('import-chip-fast');
    expect(screen.getByText('The export emailed to you — usually within minutes.')).toBeInTheDocument();

    const user = userEvent.setup();
    await user.upload(screen.getByTestId('import-file-claude'), new File(['[]'], 'export.zip'));
    expect(run.mock.calls[0]![1]).toBe('claude');
    // Busy, the button is named by what it shows.
    expect(screen.getByRole('button', { name: 'Unpacking your Claude export…' })).toBeDisabled();
    act(() => report.phase('uploading'));
    expect(screen.getByRole('button', { name: 'Uploading your Claude export…' })).toBeDisabled();

    await act(async () => settle[0]!.resolve({ ...emptyResult('claude'), inserted: 1 }));
    expect(onImported).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Upload your Claude export' })).toHaveTextContent(
      'Upload your Claude export',
    );

    await user.upload(screen.getByTestId('import-file-claude'), new File(['x'], 'notes.zip'));
    await act(async () => settle[1]!.reject(new Error("That doesn't look like a valid .zip export.")));
    expect(screen.getByRole('alert')).toHaveTextContent("That doesn't look like a valid .zip export.");
    expect(onImported).toHaveBeenCalledTimes(1);
  });

  it('takes a file dropped anywhere on the card', async () => {
    const run = vi.fn(() => new Promise<ImportResult>(() => {}));
    render(<ExportImportCard source="chatgpt" recommended onImported={() => {}} runImport={run} />);
    const card = screen.getByRole('region', { name: 'Import your ChatGPT history' });
    fireEvent.dragOver(card);
    expect(card).toHaveClass('dragging');
    fireEvent.drop(card, { dataTransfer: { files: [new File(['[]'], 'export.zip')] } });
    expect(card).not.toHaveClass('dragging');
    expect(run).toHaveBeenCalledTimes(1);
    expect((run.mock.calls[0] as unknown[])[1]).toBe('chatgpt');
    // Busy: a second drop is ignored.
    fireEvent.drop(card, { dataTransfer: { files: [new File(['[]'], 'other.zip')] } });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('puts the recommended badge in place of the speed chip', () => {
    render(<ExportImportCard source="chatgpt" recommended onImported={() => {}} />);
    expect(screen.getByText('Fastest · recommended')).toBeInTheDocument();
    expect(screen.queryByText('up to ~48h')).toBeNull();
    expect(screen.getByText('Settings → Data controls → Export data')).toBeInTheDocument();
  });
});

describe('LocalSessionsCard in the desktop app', () => {
  it.each<{ status: WatchAgentStatus | 'failed'; title: string; button: string }>([
    { status: 'running', title: 'Local coding sessions — syncing', button: 'Watch it sync →' },
    { status: 'installed', title: 'Local coding sessions — syncing', button: 'Watch it sync →' },
    { status: 'not-installed', title: 'Local coding sessions', button: 'Continue →' },
    { status: 'unavailable', title: 'Local coding sessions', button: 'Continue →' },
    { status: 'failed', title: 'Local coding sessions', button: 'Continue →' },
  ])('with the agent $status', async ({ status, title, button }) => {
    mode.hosted = true;
    const readStatus = () =>
      status === 'failed' ? Promise.reject(new Error('no')) : Promise.resolve(status);
    const onContinue = vi.fn();
    render(<LocalSessionsCard recommended onContinue={onContinue} readStatus={readStatus} />);
    // Until the status answers, the card reads as syncing.
    expect(screen.getByRole('heading')).toHaveTextContent('Local coding sessions — syncing');
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getByText('Instant · recommended')).toBeInTheDocument();
    await userEvent.click(await screen.findByRole('button', { name: button }));
    expect(onContinue).toHaveBeenCalledTimes(1);
  });

  // With no installer for the running platform the button is disabled with its reason (an empty link
  // would reload the interface and start the first run again); the others that exist are offered.
  it('offers no empty link where the build has no installer for the running platform', () => {
    mode.hosted = false;
    render(<LocalSessionsCard recommended={false} onContinue={() => {}} platform="linux" />);
    const download = screen.getByRole('button', { name: 'Download for Linux' });
    expect(download).toBeDisabled();
    expect(download).toHaveAccessibleDescription('No download is configured for this build.');
    expect(screen.getByRole('link', { name: 'Download the macOS app' })).toHaveAttribute(
      'href',
      'https://example.com/Tavrin.dmg',
    );
    expect(screen.queryByText(/if macOS blocks the first launch/)).toBeNull();
    for (const link of screen.getAllByRole('link')) expect(link.getAttribute('href')).toMatch(/^https:/);
  });
});

describe('ExportImportCard without an export page', () => {
  it('names the source without a link, and opening it cannot reload the interface', async () => {
    configured.exportPages = { ...configured.exportPages, claude: '' };
    vi.resetModules();
    const { ExportImportCard: Card } = await import('./ExportImportCard');
    render(<Card source="claude" recommended={false} onImported={() => {}} />);
    expect(screen.queryByRole('link')).toBeNull();
    expect(screen.getByText('Claude', { selector: 'strong' })).toBeInTheDocument();
  });
});
