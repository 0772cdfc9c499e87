import { useCallback, useRef, useState } from 'react';
import {
  importExport,
  importFailureText,
  ImportInterruptedError,
  isBusy,
  type ImportPhase,
  type ImportProgress,
  type ImportResult,
  type ImportResume,
} from '../../client/import/history-import';

/** An import cut short after some uploads landed, kept so that the rest can be sent. */
export interface ImportRemainder {
  file: File;
  source: string;
  resume: ImportResume;
}

export interface ImportJobState {
  phase: ImportPhase;
  error: string | null;
  fileName: string | null;
  /** The source chosen when the file was given (the result names the one the service recognised). */
  source: string | null;
  result: ImportResult | null;
  progress: ImportProgress | null;
  remainder: ImportRemainder | null;
}

export const IDLE_JOB: ImportJobState = {
  phase: 'idle',
  error: null,
  fileName: null,
  source: null,
  result: null,
  progress: null,
  remainder: null,
};

export type RunImport = typeof importExport;

/**
 * One import at a time, shared by the dialog and the cards. The work is never stopped by the view:
 * its outcome lands in this state whenever it ends, and `onImported` is given for every success.
 */
export function useImportJob(onImported: (result: ImportResult) => void, run: RunImport = importExport) {
  const [state, setState] = useState<ImportJobState>(IDLE_JOB);
  const notice = useRef(onImported);
  notice.current = onImported;
  const busy = useRef(false);

  const begin = useCallback(
    (file: File, source: string, resume?: ImportResume) => {
      if (busy.current) return;
      busy.current = true;
      setState({ ...IDLE_JOB, phase: 'extracting', fileName: file.name, source });
      const report = {
        phase: (phase: 'extracting' | 'uploading') => setState((s) => ({ ...s, phase })),
        progress: (progress: ImportProgress) => setState((s) => ({ ...s, progress })),
      };
      run(file, source, report, undefined, resume).then(
        (result) => {
          busy.current = false;
          setState((s) => ({ ...s, phase: 'done', result, error: null }));
          notice.current(result);
        },
        (error: unknown) => {
          busy.current = false;
          const remainder =
            error instanceof ImportInterruptedError ? { file, source, resume: error.resume } : null;
          setState((s) => ({ ...s, phase: 'error', error: importFailureText(error), remainder }));
        },
      );
    },
    [run],
  );

  const start = useCallback((file: File, source: string) => begin(file, source), [begin]);
  /** Sends what an interrupted import did not; safe, as the service never adds a conversation twice. */
  const sendRest = useCallback(() => {
    const remainder = state.remainder;
    if (remainder) begin(remainder.file, remainder.source, remainder.resume);
  }, [begin, state.remainder]);

  // Work under way keeps its state: reopening shows it going on, then its outcome.
  const reset = useCallback(() => setState((s) => (isBusy(s.phase) ? s : IDLE_JOB)), []);

  return { state, start, sendRest, reset };
}
