import * as Dialog from '@radix-ui/react-dialog';
import { X } from '../common/icons';
import { ariaKeys, keyLabel, SHORTCUTS } from './shortcuts';
import './shortcuts.css';

/** The sheet listing every keyboard shortcut, opened by its own shortcut; Escape closes it. */
export function ShortcutSheet({ open, mac, onClose }: { open: boolean; mac: boolean; onClose: () => void }) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog shortcut-sheet" aria-describedby={undefined}>
          <header className="shortcut-sheet-header">
            <Dialog.Title className="dialog-title">Keyboard shortcuts</Dialog.Title>
            <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </header>
          <dl className="shortcut-list">
            {SHORTCUTS.map((shortcut) => (
              <div key={shortcut.action} className="shortcut-row">
                <dt>{shortcut.label}</dt>
                <dd>
                  <kbd aria-label={ariaKeys(shortcut.action, mac)}>{keyLabel(shortcut.action, mac)}</kbd>
                </dd>
              </div>
            ))}
          </dl>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
