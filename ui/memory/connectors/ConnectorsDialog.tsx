import * as Dialog from '@radix-ui/react-dialog';
import { Check, LoaderCircle } from '../../common/icons';
import { connectorRows, rowAction, type ConnectorRow } from './connectorState';
import { useConnectors } from './useConnectors';
import '../memory.css';
import './connectors.css';

interface ConnectorsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** Set once the start-up has a session, so the lists are there before the first opening. */
  preload: boolean;
}

type Connectors = ReturnType<typeof useConnectors>;

export function ConnectorsDialog({ open, onOpenChange, preload }: ConnectorsDialogProps) {
  const connectors = useConnectors(open, preload);
  const { state } = connectors;
  const rows = connectorRows(state.catalog, state.connections);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="memory-dialog connectors-dialog">
          <header className="memory-dialog-head">
            <Dialog.Title className="memory-dialog-title">Connectors</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label="Close">
              ✕
            </Dialog.Close>
          </header>
          <div className="memory-dialog-body">
            <Dialog.Description className="connectors-lede">
              Connect services so Tavrin can act on your behalf.
            </Dialog.Description>
            {rows.length === 0 && state.loading ? (
              <p className="connectors-status">Loading…</p>
            ) : rows.length === 0 && state.loadFailed ? (
              <button type="button" className="button" onClick={() => void connectors.load(false)}>
                Couldn’t load — retry
              </button>
            ) : (
              <ul className="connector-rows">
                {rows.map((row) => (
                  <ConnectorRowView key={row.id} row={row} connectors={connectors} />
                ))}
              </ul>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ConnectorRowView({ row, connectors }: { row: ConnectorRow; connectors: Connectors }) {
  const { state } = connectors;
  const action = rowAction(row, state);
  const busy = state.busyId === row.id;
  const formOpen = state.formId === row.id && !row.connected && state.waitingId !== row.id;
  const rowError = state.errorId === row.id ? state.error : null;
  return (
    <li className="connector-row">
      <div className="connector-row-main">
        <span className="connector-row-name">{row.name}</span>
        {row.connected ? (
          <span className="connector-status connector-status-on">
            <Check size={14} aria-hidden="true" />
            Connected
          </span>
        ) : (
          <span className="connector-status">Not connected</span>
        )}
        <span className="connector-row-action">
          <RowActionButton row={row} action={action} connectors={connectors} />
        </span>
      </div>
      {state.waitingId === row.id ? (
        <p className="connector-waiting">
          Finish connecting <strong>{row.name}</strong> in your browser — this updates automatically when
          you’re done.
        </p>
      ) : null}
      {formOpen ? (
        <form
          className="connector-form"
          onSubmit={(event) => {
            event.preventDefault();
            void connectors.submitKey(row);
          }}
        >
          <p className="connector-form-title">
            Connect <strong>{row.name}</strong>
          </p>
          {row.apiKeyHelp ? <p className="connector-help">{row.apiKeyHelp}</p> : null}
          <input
            type="password"
            className="memory-field"
            value={state.typedKey}
            placeholder={`Paste your ${row.name} API key`}
            aria-label={`${row.name} API key`}
            autoComplete="off"
            autoFocus
            disabled={busy}
            onChange={(event) => connectors.typeKey(event.target.value)}
          />
          <div className="connector-form-actions">
            <button
              type="submit"
              className="button button-primary button-small"
              disabled={busy || state.typedKey.trim() === ''}
            >
              {busy ? 'Connecting…' : 'Save'}
            </button>
            <button
              type="button"
              className="button button-small"
              disabled={busy}
              onClick={connectors.closeForm}
            >
              Cancel
            </button>
          </div>
          {rowError ? (
            <p className="memory-alert" role="alert">
              {rowError}
            </p>
          ) : null}
        </form>
      ) : rowError ? (
        <p className="memory-alert" role="alert">
          {rowError}
        </p>
      ) : null}
    </li>
  );
}

function RowActionButton({
  row,
  action,
  connectors,
}: {
  row: ConnectorRow;
  action: ReturnType<typeof rowAction>;
  connectors: Connectors;
}) {
  switch (action.kind) {
    case 'disconnect':
      return (
        <button
          type="button"
          className="button button-danger button-small"
          disabled={action.disabled}
          onClick={() => void connectors.disconnect(row)}
        >
          Disconnect
        </button>
      );
    case 'cancel-waiting':
      return (
        <button type="button" className="button button-small" onClick={connectors.cancelWaiting}>
          <LoaderCircle className="spin" size={14} aria-hidden="true" />
          Cancel
        </button>
      );
    case 'authorize':
      return (
        <button
          type="button"
          className="button button-small"
          disabled={action.disabled}
          onClick={() => void connectors.authorize(row)}
        >
          Connect
        </button>
      );
    case 'open-form':
      return (
        <button
          type="button"
          className="button button-small"
          disabled={action.disabled}
          onClick={() => connectors.openForm(row)}
        >
          Connect
        </button>
      );
    case 'none':
      return null;
  }
}
