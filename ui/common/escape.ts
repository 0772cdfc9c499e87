// Escape closes dialogs and panels, except where a field inside uses Escape for itself (leaving a
// rename, say): such fields carry data-escape-local, and the dialog leaves that key press to them.
export const ESCAPE_LOCAL = { 'data-escape-local': '' } as const;

/** An onEscapeKeyDown handler for a dialog that closes only through its own `close`. */
export function closeOnEscape(close: () => void) {
  return (event: KeyboardEvent) => {
    event.preventDefault();
    const target = event.target;
    if (target instanceof Element && target.closest('[data-escape-local]')) return;
    close();
  };
}
