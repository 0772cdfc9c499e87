import { useCallback, useEffect, useRef, useState } from 'react';
import {
  connectConnector,
  disconnectConnector,
  fetchConnections,
  fetchConnectorCatalog,
  isDeclined,
  startConnectorOAuth,
  type Connection,
  type ConnectorCatalogEntry,
} from '../../../client/endpoints/connectors';
import { useConfirm } from '../../common/ConfirmDialog';
import {
  POLL_INTERVAL_MS,
  declinedText,
  isConnected,
  loadIsFresh,
  messageOf,
  type ConnectorRow,
} from './connectorState';

export interface ConnectorsState {
  catalog: ConnectorCatalogEntry[];
  connections: Connection[];
  loading: boolean;
  loadFailed: boolean;
  formId: string | null;
  typedKey: string;
  error: string | null;
  /** Which row the error belongs to: under its form, or under the row for a failed authorization. */
  errorId: string | null;
  busyId: string | null;
  waitingId: string | null;
}

const initial: ConnectorsState = {
  catalog: [],
  connections: [],
  loading: false,
  loadFailed: false,
  formId: null,
  typedKey: '',
  error: null,
  errorId: null,
  busyId: null,
  waitingId: null,
};

/**
 * The connectors dialog's lists and the one request, form and browser wait it follows. Everything is
 * kept while the dialog is closed except the form and the wait, which closing ends.
 */
export function useConnectors(open: boolean, preload: boolean) {
  const [state, setState] = useState(initial);
  // The latest state for the guards of the actions, which run after awaits.
  const current = useRef(state);
  current.current = state;
  const lastLoadedAt = useRef(0);
  const loadUnderWay = useRef<Promise<void> | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);
  const isOpen = useRef(open);
  isOpen.current = open;
  const confirm = useConfirm();

  const patch = useCallback((change: Partial<ConnectorsState>) => {
    if (live.current) setState((held) => ({ ...held, ...change }));
  }, []);

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const load = useCallback(
    (force: boolean): Promise<void> => {
      if (!force && loadIsFresh(lastLoadedAt.current, Date.now())) return Promise.resolve();
      if (loadUnderWay.current) return loadUnderWay.current;
      patch({ loading: true, loadFailed: false });
      const run = Promise.all([fetchConnectorCatalog(), fetchConnections()])
        .then(
          ([catalog, connections]) => {
            lastLoadedAt.current = Date.now();
            patch({ catalog, connections });
          },
          () => patch({ loadFailed: true }),
        )
        .finally(() => {
          loadUnderWay.current = null;
          patch({ loading: false });
        });
      loadUnderWay.current = run;
      return run;
    },
    [patch],
  );

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      stopPolling();
    };
  }, [stopPolling]);

  useEffect(() => {
    if (preload) void load(false);
  }, [preload, load]);

  // What another window, the browser or a stale tab did meanwhile: the statuses are read again at
  // every opening and whenever the window comes back to the front (the catalog keeps its minute).
  const refreshConnections = useCallback(() => {
    if (!loadIsFresh(lastLoadedAt.current, Date.now())) return void load(false);
    void fetchConnections().then(
      (connections) => patch({ connections }),
      () => undefined,
    );
  }, [load, patch]);

  useEffect(() => {
    if (!open) return;
    window.addEventListener('focus', refreshConnections);
    return () => window.removeEventListener('focus', refreshConnections);
  }, [open, refreshConnections]);

  useEffect(() => {
    if (open) {
      refreshConnections();
      return;
    }
    stopPolling();
    setState((held) => ({
      ...held,
      formId: null,
      typedKey: '',
      error: null,
      errorId: null,
      waitingId: null,
    }));
  }, [open, refreshConnections, stopPolling]);

  const openForm = useCallback(
    (row: ConnectorRow) => patch({ formId: row.id, typedKey: '', error: null, errorId: null }),
    [patch],
  );

  const closeForm = useCallback(
    () => patch({ formId: null, typedKey: '', error: null, errorId: null }),
    [patch],
  );

  const typeKey = useCallback((typedKey: string) => patch({ typedKey }), [patch]);

  const submitKey = useCallback(
    async (row: ConnectorRow) => {
      const apiKey = current.current.typedKey.trim();
      if (apiKey === '' || current.current.busyId !== null) return;
      current.current = { ...current.current, busyId: row.id };
      patch({ busyId: row.id, error: null, errorId: null });
      try {
        await connectConnector(row.id, apiKey);
        patch({ formId: null, typedKey: '' });
        await load(true);
      } catch (failure) {
        patch({ error: messageOf(failure, 'Failed to connect'), errorId: row.id });
      } finally {
        patch({ busyId: null });
      }
    },
    [load, patch],
  );

  const cancelWaiting = useCallback(() => {
    stopPolling();
    patch({ waitingId: null, error: null, errorId: null });
  }, [patch, stopPolling]);

  const authorize = useCallback(
    async (row: ConnectorRow) => {
      if (current.current.busyId !== null || current.current.waitingId !== null) return;
      current.current = { ...current.current, busyId: row.id };
      patch({ busyId: row.id, error: null, errorId: null });
      try {
        await startConnectorOAuth(row.id);
        // Closing the dialog ends the wait, also one that had not begun yet.
        if (!live.current || !isOpen.current) return;
        patch({ waitingId: row.id });
        stopPolling();
        const timer = setInterval(() => {
          void fetchConnections().then(
            (connections) => {
              // A poll that was stopped (cancelled, closed, replaced) no longer speaks for the row.
              if (poll.current !== timer) return;
              patch({ connections });
              if (isConnected(connections, row.id)) {
                stopPolling();
                patch({ waitingId: null });
              } else if (isDeclined(connections, row.id)) {
                stopPolling();
                patch({ waitingId: null, error: declinedText(row.name), errorId: row.id });
              }
            },
            () => undefined,
          );
        }, POLL_INTERVAL_MS);
        poll.current = timer;
      } catch (failure) {
        patch({ error: messageOf(failure, 'Failed to start connection'), errorId: row.id });
      } finally {
        patch({ busyId: null });
      }
    },
    [patch, stopPolling],
  );

  const disconnect = useCallback(
    async (row: ConnectorRow) => {
      if (current.current.busyId !== null) return;
      const yes = await confirm({
        title: `Disconnect ${row.name}?`,
        body: 'Tavrin will no longer be able to use this connector until you reconnect it.',
        confirmLabel: 'Disconnect',
        danger: true,
      });
      if (!yes || current.current.busyId !== null) return;
      current.current = { ...current.current, busyId: row.id };
      patch({ busyId: row.id });
      try {
        await disconnectConnector(row.id);
        await load(true);
      } catch (failure) {
        // Say so, and show what the service really holds (a stale window may show a connection that
        // is already gone).
        patch({
          error: messageOf(failure, `Couldn't disconnect ${row.name}. Please try again.`),
          errorId: row.id,
        });
        await load(true);
      } finally {
        patch({ busyId: null });
      }
    },
    [confirm, load, patch],
  );

  return {
    state,
    load,
    openForm,
    closeForm,
    typeKey,
    submitKey,
    cancelWaiting,
    authorize,
    disconnect,
  };
}
