import { useRef } from 'react';
import type { ShellContext } from '../app/panels';
import { HistoryImportDialog } from './HistoryImportDialog';

/**
 * The import dialog in the layout: each import refreshes the conversation list, and the first close
 * after one opens the standing rules, where the new history starts to show.
 */
export function ImportPanel({ shell }: { shell: ShellContext }) {
  const imported = useRef(false);
  return (
    <HistoryImportDialog
      open={shell.openPanel === 'import'}
      onOpenChange={(open) => {
        if (open) {
          shell.open('import');
          return;
        }
        if (imported.current) {
          imported.current = false;
          shell.open('profile');
        } else {
          shell.close();
        }
      }}
      onImported={() => {
        imported.current = true;
        shell.refreshRecents();
      }}
    />
  );
}
