import * as Dialog from '@radix-ui/react-dialog';
import { useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import type { ImportResult } from '../../client/import/history-import';
import { CircleCheck, LoaderCircle, Upload } from '../common/icons';
import { ImportProgressBar } from './ImportProgressBar';
import { DIALOG_SOURCES, EXPORT_ACCEPT, sourceLabel, type ExportSourceKey } from './sources';
import { correctedSourceText, skippedText } from './resultText';
import { useImportJob, type RunImport } from './useImportJob';
import '../common/overlays.css';
import './import.css';
import { closeOnEscape } from '../common/escape';

export interface HistoryImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Given after each successful upload, also when the dialog was closed meanwhile. */
  onImported: (result: ImportResult) => void;
  /** Replaces the reading and sending (tests). */
  runImport?: RunImport;
}

/**
 * Brings a ChatGPT or Claude export in. Stays mounted while closed, so work under way goes on and its
 * outcome is what the dialog shows when it is opened again.
 */
export function HistoryImportDialog({ open, onOpenChange, onImported, runImport }: HistoryImportDialogProps) {
  const [source, setSource] = useState<ExportSourceKey>('chatgpt');
  const [dragging, setDragging] = useState(false);
  const { state, start, sendRest, reset } = useImportJob(onImported, runImport);
  const chooser = useRef<HTMLInputElement>(null);
  const busy = state.phase === 'extracting' || state.phase === 'uploading';
  const label = sourceLabel(source);

  const close = () => {
    reset();
    setDragging(false);
    onOpenChange(false);
  };
  const take = (file: File | undefined) => {
    if (file && !busy) start(file, source);
  };
  const openChooser = () => {
    if (!busy) chooser.current?.click();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    openChooser();
  };
  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!busy) setDragging(true);
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragging(false);
    take(event.dataTransfer.files[0]);
  };

  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog import-dialog"
          aria-label="Import history"
          aria-labelledby={undefined}
          aria-describedby={undefined}
          // The close button, the footer and Escape close this dialog; a click outside does not.
          onEscapeKeyDown={closeOnEscape(close)}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <header className="import-dialog-head">
            <Dialog.Title className="dialog-title">Import your history</Dialog.Title>
            <button type="button" className="icon-button" aria-label="Close import" onClick={close}>
              ✕
            </button>
          </header>
          <p className="import-hint">
            Bring your ChatGPT or Claude conversations into Tavrin. Export your data from that app, then drop
            the .zip here — it's unpacked in your browser, and only your conversations are sent.
          </p>
          <div className="import-sources" role="radiogroup" aria-label="Export source">
            {DIALOG_SOURCES.map((option) => (
              <label
                key={option.key}
                className={option.key === source ? 'import-source selected' : 'import-source'}
              >
                <input
                  type="radio"
                  name="import-source"
                  value={option.key}
                  checked={option.key === source}
                  disabled={busy}
                  onChange={() => setSource(option.key)}
                />
                {option.label}
              </label>
            ))}
          </div>
          {state.phase !== 'done' ? (
            <div
              className={`import-drop${dragging ? ' dragging' : ''}${busy ? ' busy' : ''}`}
              role="button"
              tabIndex={0}
              aria-disabled={busy}
              aria-busy={busy}
              onClick={openChooser}
              onKeyDown={onKeyDown}
              onDragEnter={onDragOver}
              onDragOver={onDragOver}
              onDragLeave={() => setDragging(false)}
              onDrop={onDrop}
            >
              {busy ? (
                <>
                  <LoaderCircle size={22} className="spin" aria-hidden="true" />
                  <span>
                    {state.phase === 'extracting' ? 'Unpacking your export…' : 'Uploading conversations…'}
                  </span>
                  <small className="import-file-name">{state.fileName}</small>
                  <ImportProgressBar
                    progress={state.progress}
                    phase={state.phase === 'uploading' ? 'uploading' : 'extracting'}
                  />
                </>
              ) : (
                <>
                  <Upload size={22} aria-hidden="true" />
                  <span>
                    Drop your {label} export .zip here, or <u>choose a file</u>
                  </span>
                  <small className="import-drop-limit">We extract conversations.json — up to 100MB</small>
                </>
              )}
            </div>
          ) : null}
          {state.error ? (
            <p className="import-error" role="alert">
              {state.error}
            </p>
          ) : null}
          {state.phase === 'done' && state.result ? (
            <div className="import-result">
              <CircleCheck size={20} aria-hidden="true" />
              <div>
                <p className="import-result-title">
                  Imported your {sourceLabel(state.result.source)} history.
                </p>
                <p className="import-result-counts">
                  {state.result.inserted} added · {state.result.updated} updated · {state.result.unchanged}{' '}
                  already had
                </p>
                {skippedText(state.result) ? (
                  <p className="import-result-note">{skippedText(state.result)}</p>
                ) : null}
                {state.source && correctedSourceText(state.result, state.source) ? (
                  <p className="import-result-note">{correctedSourceText(state.result, state.source)}</p>
                ) : null}
              </div>
            </div>
          ) : null}
          <footer className="dialog-actions">
            {state.phase === 'done' ? (
              <>
                <button type="button" className="button button-secondary" onClick={reset}>
                  Import another
                </button>
                <button type="button" className="button button-primary" onClick={close}>
                  Done
                </button>
              </>
            ) : (
              <>
                <button type="button" className="button button-secondary" disabled={busy} onClick={close}>
                  {busy ? 'Working…' : 'Cancel'}
                </button>
                {state.phase === 'error' && state.remainder ? (
                  <button type="button" className="button button-primary" onClick={sendRest}>
                    Send the rest
                  </button>
                ) : null}
              </>
            )}
          </footer>
          <input
            ref={chooser}
            type="file"
            accept={EXPORT_ACCEPT}
            hidden
            data-testid="import-file"
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = '';
              take(file);
            }}
          />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
