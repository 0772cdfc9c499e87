import { useCallback, useRef, useState } from 'react';
import {
  importExport,
  importFailureText,
  isBusy,
  type ImportPhase,
  type ImportProgress,
  type ImportResult,
} from '../../client/import/history-import';

export interface ImportJobState {
  phase: ImportPhase;
  error: string | null;
  fileName: string | null;
  result: ImportResult | null;
  progress: ImportProgress | null;
}

export const IDLE_JOB: ImportJobState = {
  phase: 'idle',
  error: null,
  fileName: null,
  result: null,
  progress: null,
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

  const start = useCallback(
    (file: File, source: string) => {
      if (busy.current) return;
      busy.current = true;
      setState({ ...IDLE_JOB, phase: 'extracting', fileName: file.name });
      const report = {
        phase: (phase: 'extracting' | 'uploading') => setState((s) => ({ ...s, phase })),
        progress: (progress: ImportProgress) => setState((s) => ({ ...s, progress })),
      };
      run(file, source, report).then(
        (result) => {
          busy.current = false;
          setState((s) => ({ ...s, phase: 'done', result, error: null }));
          notice.current(result);
        },
        (error: unknown) => {
          busy.current = false;
          setState((s) => ({ ...s, phase: 'error', error: importFailureText(error) }));
        },
      );
    },
    [run],
  );

  // Work under way keeps its state: reopening shows it going on, then its outcome.
  const reset = useCallback(() => setState((s) => (isBusy(s.phase) ? s : IDLE_JOB)), []);

  return { state, start, reset };
}
