// @vitest-environment jsdom
import '../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  emptyResult,
  ImportInterruptedError,
  type ImportReport,
  type ImportResult,
  type ImportResume,
} from '../../client/import/history-import';
import { HistoryImportDialog } from './HistoryImportDialog';
import type { RunImport } from './useImportJob';

interface Job {
  file: File;
  source: string;
  report: ImportReport;
  resume: ImportResume | undefined;
  resolve(result: ImportResult): void;
  reject(error: unknown): void;
}

function controlledImport() {
  const jobs: Job[] = [];
  const run: RunImport = (file, source, report, _steps, resume) =>
    new Promise<ImportResult>((resolve, reject) => {
      jobs.push({ file: file as File, source, report, resume, resolve, reject });
    });
  return { run, jobs };
}

function Harness({ run, onImported }: { run: RunImport; onImported: (result: ImportResult) => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <HistoryImportDialog open={open} onOpenChange={setOpen} onImported={onImported} runImport={run} />
    </>
  );
}

const exportZip = () => new File(['zip bytes'], 'chatgpt-export.zip', { type: 'application/zip' });
// Named by its visible text, so speech input and screen readers agree on what it is called.
const dropZone = (source = 'ChatGPT') =>
  screen.getByRole('button', {
    name: new RegExp(`^Drop your ${source} export \\.zip here, or choose a file`),
  });

function setup() {
  const { run, jobs } = controlledImport();
  const onImported = vi.fn();
  render(<Harness run={run} onImported={onImported} />);
  return { jobs, onImported, user: userEvent.setup() };
}

describe('HistoryImportDialog', () => {
  it('walks a chosen file through unpacking and uploading to the result, with the service source label', async () => {
    const { jobs, onImported, user } = setup();
    expect(screen.getByRole('dialog', { name: 'Import history' })).toBeInTheDocument();
    await user.click(screen.getByRole('radio', { name: 'Claude' }));
    await user.upload(screen.getByTestId('import-file'), exportZip());
    expect(jobs).toHaveLength(1);
    expect(jobs[0]!.source).toBe('claude');
    expect(screen.getByText('Unpacking your export…')).toBeInTheDocument();
    expect(screen.getByText('chatgpt-export.zip')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Working…' })).toBeDisabled();
    expect(screen.getByRole('radio', { name: 'ChatGPT' })).toBeDisabled();

    act(() => {
      jobs[0]!.report.phase('uploading');
      jobs[0]!.report.progress({ read: 4_000_000, sent: 0, total: 4_000_000 });
    });
    expect(screen.getByText('Uploading conversations…')).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: 'Import progress' })).toHaveAttribute(
      'aria-valuenow',
      '50',
    );
    expect(screen.getByText('4.0 MB unpacked · 0 B of 4.0 MB sent')).toBeInTheDocument();

    // The service says which source it took the export as; the line names that one.
    await act(async () =>
      jobs[0]!.resolve({ ...emptyResult('chatgpt'), inserted: 3, updated: 1, unchanged: 7 }),
    );
    expect(screen.getByText('Imported your ChatGPT history.')).toBeInTheDocument();
    expect(screen.getByText('3 added · 1 updated · 7 already had')).toBeInTheDocument();
    expect(
      screen.getByText('This was a ChatGPT export, not Claude, so it was imported as your ChatGPT history.'),
    ).toBeInTheDocument();
    expect(onImported).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: /^Drop your/ })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Import another' }));
    expect(dropZone('Claude')).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Claude' })).toBeChecked();
  });

  it('shows a failure as an alert and takes the same file again at once', async () => {
    const { jobs, user } = setup();
    const file = exportZip();
    await user.upload(screen.getByTestId('import-file'), file);
    await act(async () => jobs[0]!.reject(new Error("That doesn't look like a valid .zip export.")));
    expect(screen.getByRole('alert')).toHaveTextContent("That doesn't look like a valid .zip export.");
    await user.upload(screen.getByTestId('import-file'), file);
    expect(jobs).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => jobs[1]!.reject(new Error('')));
    expect(screen.getByRole('alert')).toHaveTextContent('Import failed. Please try again.');
  });

  it('opens the chooser from the keyboard, highlights a drag and takes the first dropped file', async () => {
    const { jobs, user } = setup();
    const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
    dropZone().focus();
    await user.keyboard('{Enter}');
    await user.keyboard(' ');
    expect(click).toHaveBeenCalledTimes(2);
    click.mockRestore();

    fireEvent.dragOver(dropZone());
    expect(dropZone()).toHaveClass('dragging');
    fireEvent.dragLeave(dropZone());
    expect(dropZone()).not.toHaveClass('dragging');
    const second = new File(['{}'], 'other.json');
    fireEvent.drop(dropZone(), { dataTransfer: { files: [exportZip(), second] } });
    expect(jobs.map((job) => job.file.name)).toEqual(['chatgpt-export.zip']);

    // While busy the zone ignores drops and keys, and says it is busy.
    const busyZone = screen.getByRole('button', { name: /Unpacking your export/ });
    expect(busyZone).toHaveAttribute('aria-disabled', 'true');
    fireEvent.drop(busyZone, { dataTransfer: { files: [second] } });
    expect(jobs).toHaveLength(1);
  });

  it('closes while busy without stopping the work, and shows its outcome when opened again', async () => {
    const { jobs, onImported, user } = setup();
    await user.upload(screen.getByTestId('import-file'), exportZip());
    await user.click(screen.getByRole('button', { name: 'Close import' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    await act(async () => jobs[0]!.resolve({ ...emptyResult('chatgpt'), inserted: 2 }));
    expect(onImported).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('button', { name: 'reopen' }));
    expect(screen.getByText('2 added · 0 updated · 0 already had')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'reopen' }));
    expect(dropZone()).toBeInTheDocument();
  });

  it('says what was skipped and why', async () => {
    const { jobs, user } = setup();
    await user.upload(screen.getByTestId('import-file'), exportZip());
    const result = {
      ...emptyResult('chatgpt'),
      inserted: 5,
      skipped: 3,
      skippedReasons: { not_a_conversation: 2, too_large: 1 },
    };
    await act(async () => jobs[0]!.resolve(result));
    expect(
      screen.getByText('3 skipped: 2 were not conversations, 1 was too large to send.'),
    ).toBeInTheDocument();
    expect(screen.queryByText(/This was a/)).toBeNull();
  });

  it('offers to send the rest of an import cut short, and sends it from where it stopped', async () => {
    const { jobs, onImported, user } = setup();
    const file = exportZip();
    await user.upload(screen.getByTestId('import-file'), file);
    const resume = { landed: 2, result: { ...emptyResult('chatgpt'), inserted: 40 } };
    await act(async () =>
      jobs[0]!.reject(new ImportInterruptedError('2 parts of your conversations (40%) landed…', resume, 0.4)),
    );
    expect(screen.getByRole('alert')).toHaveTextContent('2 parts of your conversations (40%) landed…');
    await user.click(screen.getByRole('button', { name: 'Send the rest' }));
    expect(jobs).toHaveLength(2);
    expect(jobs[1]!.file).toBe(file);
    expect(jobs[1]!.resume).toEqual(resume);
    await act(async () => jobs[1]!.resolve({ ...emptyResult('chatgpt'), inserted: 60 }));
    expect(screen.getByText('60 added · 0 updated · 0 already had')).toBeInTheDocument();
    expect(onImported).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Send the rest' })).toBeNull();
  });

  it.each(['Escape', 'Cancel'])('closes with %s when idle', async (how) => {
    const { user } = setup();
    if (how === 'Escape') await user.keyboard('{Escape}');
    else await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
