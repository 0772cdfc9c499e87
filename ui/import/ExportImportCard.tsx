import { useRef, useState, type ChangeEvent, type DragEvent, type MouseEvent } from 'react';
import type { ImportResult } from '../../client/import/history-import';
import { openExternal } from '../../client/transport';
import { ExternalLink, LoaderCircle, Upload } from '../common/icons';
import { CARD_SOURCES, EXPORT_ACCEPT, type ExportSourceKey } from './sources';
import { ImportProgressBar } from './ImportProgressBar';
import { useImportJob, type RunImport } from './useImportJob';
import './import.css';

export interface ExportImportCardProps {
  source: ExportSourceKey;
  recommended: boolean;
  onImported: (result: ImportResult) => void;
  /** Replaces the reading and sending (tests). */
  runImport?: RunImport;
}

/** One chat service's export as a step of the first run: how to get it, and a button to send it. */
export function ExportImportCard({ source, recommended, onImported, runImport }: ExportImportCardProps) {
  const { label, openAddress, steps, eta, speed, fast } = CARD_SOURCES[source];
  const { state, start, sendRest } = useImportJob(onImported, runImport);
  const chooser = useRef<HTMLInputElement>(null);
  const busy = state.phase === 'extracting' || state.phase === 'uploading';
  const [dragging, setDragging] = useState(false);

  const chosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) start(file, source);
  };
  // The card says "Drop the .zip here": the whole card takes a dropped file, as the dialog's zone does.
  const onDragOver = (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    if (!busy) setDragging(true);
  };
  const onDrop = (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    setDragging(false);
    const file = event.dataTransfer.files[0];
    if (file && !busy) start(file, source);
  };
  const openSource = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (openAddress !== null) void openExternal(openAddress);
  };

  return (
    <section
      className={dragging ? 'import-card dragging' : 'import-card'}
      aria-label={`Import your ${label} history`}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <header className="import-card-head">
        <Upload size={18} aria-hidden="true" />
        <h3 className="import-card-title">Import your {label} history</h3>
        {recommended ? (
          <span className="import-badge import-badge-recommended">Fastest · recommended</span>
        ) : (
          <span className={fast ? 'import-chip import-chip-fast' : 'import-chip import-chip-slow'}>
            {speed}
          </span>
        )}
      </header>
      <ol className="import-card-steps">
        <li>
          Open{' '}
          {openAddress === null ? (
            // No address in this build: the name alone, never a link that goes nowhere.
            <strong>{label}</strong>
          ) : (
            <a href={openAddress} target="_blank" rel="noopener noreferrer" onClick={openSource}>
              {label}
              <ExternalLink size={12} aria-hidden="true" />
            </a>
          )}{' '}
          → <strong>{steps}</strong>
        </li>
        <li>The export {eta}.</li>
        <li>
          Drop the <code>.zip</code> here — it's unpacked in your browser; only your conversations are sent.
        </li>
      </ol>
      {/* Named by its visible words alone, so what is read out is what is shown, busy or not. */}
      <button
        type="button"
        className="button button-primary import-card-button"
        disabled={busy}
        onClick={() => chooser.current?.click()}
      >
        {busy ? (
          <>
            <LoaderCircle size={16} className="spin" aria-hidden="true" />
            {state.phase === 'extracting'
              ? `Unpacking your ${label} export…`
              : `Uploading your ${label} export…`}
          </>
        ) : (
          <>
            <Upload size={16} aria-hidden="true" />
            Upload your {label} export
          </>
        )}
      </button>
      {busy ? (
        <ImportProgressBar
          progress={state.progress}
          phase={state.phase === 'uploading' ? 'uploading' : 'extracting'}
        />
      ) : null}
      {state.error ? (
        <p className="import-error" role="alert">
          {state.error}
        </p>
      ) : null}
      {state.phase === 'error' && state.remainder ? (
        <button type="button" className="button button-secondary import-card-button" onClick={sendRest}>
          Send the rest
        </button>
      ) : null}
      <input
        ref={chooser}
        type="file"
        accept={EXPORT_ACCEPT}
        hidden
        onChange={chosen}
        data-testid={`import-file-${source}`}
      />
    </section>
  );
}
