import { useCallback, useEffect, useRef, useState } from 'react';
import { presentFailure, type FailurePresentation } from '../../client/failure';
import type { ConversationSummary } from '../../client/endpoints/conversations';

export interface RecentsState {
  entries: ConversationSummary[];
  loading: boolean;
  error: FailurePresentation | null;
}

export function sortNewestFirst(entries: readonly ConversationSummary[]): ConversationSummary[] {
  const time = (entry: ConversationSummary) => {
    const value = Date.parse(entry.updatedAt);
    return Number.isNaN(value) ? -Infinity : value;
  };
  return [...entries].sort((a, b) => time(b) - time(a));
}

/** The conversation list: loads on creation and on every change of its triggers; keeps what it has on failure. */
export function useRecents(load: () => Promise<ConversationSummary[]>, triggers: readonly unknown[]) {
  const [state, setState] = useState<RecentsState>({ entries: [], loading: true, error: null });
  const mounted = useRef(true);
  const latest = useRef(0);

  const reload = useCallback(async () => {
    const run = ++latest.current;
    try {
      const entries = sortNewestFirst(await load());
      if (mounted.current && run === latest.current) setState({ entries, loading: false, error: null });
    } catch (error) {
      if (!mounted.current || run !== latest.current) return;
      const presentation = presentFailure(error, { scope: 'chat', operation: 'load-recents' });
      setState((previous) => ({ ...previous, loading: false, error: presentation }));
    }
  }, [load]);

  const removeLocal = useCallback((threadId: string) => {
    setState((previous) => ({
      ...previous,
      entries: previous.entries.filter((e) => e.threadId !== threadId),
    }));
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    void reload();
    // The triggers (refresh counter, session generation) are what the list reloads on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reload, ...triggers]);

  return { ...state, reload, removeLocal };
}
