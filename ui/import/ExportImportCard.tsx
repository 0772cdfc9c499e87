import { useRef, type ChangeEvent, type MouseEvent } from 'react';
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
  const { state, start } = useImportJob(onImported, runImport);
  const chooser = useRef<HTMLInputElement>(null);
  const busy = state.phase === 'extracting' || state.phase === 'uploading';

  const chosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) start(file, source);
  };
  const openSource = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (openAddress !== null) void openExternal(openAddress);
  };

  return (
    <section className="import-card">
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
      <button
        type="button"
        className="button button-primary import-card-button"
        aria-label={`Upload your ${label} export`}
        disabled={busy}
        onClick={() => chooser.current?.click()}
      >
        {busy ? (
          <>
            <LoaderCircle size={16} className="spin" aria-hidden="true" />
            {state.phase === 'extracting' ? 'Unpacking…' : 'Uploading…'}
          </>
        ) : (
          <>
            <Upload size={16} aria-hidden="true" />
            Upload {label} export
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
