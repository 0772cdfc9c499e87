import { useCallback, useEffect, useReducer, useRef } from 'react';
import { fetchWorkThread, interruptWork, type InterruptResult } from '../../client/endpoints/work';
import {
  AUTO_RECONNECTS,
  buildCardReducer,
  isRunning,
  reconnectDelayMs,
  initialBuildCardState,
  isLive,
  type BuildCardState,
  type InterruptState,
} from '../../client/work/card';
import { workEventStream } from '../../client/work/eventStream';
import { readAgentThread, type AgentThread, type WorkFrame } from '../../client/work/types';

/** What a card talks to; tests hand in a scripted stream and clock. */
export interface BuildCardServices {
  stream(buildId: string, signal: AbortSignal): AsyncIterable<WorkFrame>;
  interrupt(buildId: string): Promise<InterruptResult>;
  readThread(buildId: string): Promise<AgentThread | null>;
  now(): number;
}

export const serviceBuildCard: BuildCardServices = {
  stream: workEventStream,
  interrupt: interruptWork,
  readThread: async (buildId) => {
    const thread = await fetchWorkThread(buildId);
    return thread ? readAgentThread(thread) : null;
  },
  now: () => Date.now(),
};

const CLOCK_MS = 1000;

export interface BuildCardControls {
  state: BuildCardState;
  reconnect(): void;
  interrupt(): void;
  toggleThread(): void;
  toggleExpanded(): void;
}

export function useBuildCard(buildId: string, services: BuildCardServices): BuildCardControls {
  const [state, dispatch] = useReducer(buildCardReducer, services, (s) => initialBuildCardState(s.now()));
  const latest = useRef(state);
  latest.current = state;
  // Kept apart from the state so that a second press in the same moment already sees the first.
  const interruptGate = useRef<InterruptState>('idle');
  const threadAsked = useRef(false);

  // One stream per epoch; a replaced or discarded stream is cancelled and whatever it still
  // delivers is dropped, so two streams never feed one card.
  useEffect(() => {
    const controller = new AbortController();
    let current = true;
    dispatch({ type: 'stream-opened', at: services.now() });
    void (async () => {
      try {
        for await (const frame of services.stream(buildId, controller.signal)) {
          if (!current) return;
          dispatch({ type: 'frame', frame, at: services.now() });
          if (frame.type === 'end') break;
        }
        if (current) dispatch({ type: 'stream-ended' });
      } catch (error) {
        if (current) dispatch({ type: 'stream-failed', error });
      }
    })();
    return () => {
      current = false;
      controller.abort();
    };
  }, [buildId, state.epoch, services]);

  // The clock runs only while the work is followed live; otherwise nothing on the card moves.
  const live = isLive(state);
  useEffect(() => {
    if (!live) return;
    const timer = setInterval(() => dispatch({ type: 'tick', at: services.now() }), CLOCK_MS);
    return () => clearInterval(timer);
  }, [live, services]);

  // A running build whose stream dropped (the service restarting, the network blinking) is asked
  // again by itself a few times, so the card learns how it ended without a click.
  const autoReconnects = useRef(0);
  if (state.conn === 'open') autoReconnects.current = 0;
  const dropped = isRunning(state) && (state.conn === 'failed' || state.conn === 'ended');
  useEffect(() => {
    if (!dropped || autoReconnects.current >= AUTO_RECONNECTS) return;
    const timer = setTimeout(() => {
      autoReconnects.current += 1;
      dispatch({ type: 'reconnect' });
    }, reconnectDelayMs(autoReconnects.current));
    return () => clearTimeout(timer);
  }, [dropped, state.epoch]);

  const reconnect = useCallback(() => {
    interruptGate.current = 'idle';
    dispatch({ type: 'reconnect' });
  }, []);

  const interrupt = useCallback(() => {
    if (interruptGate.current === 'sending' || interruptGate.current === 'sent') return;
    interruptGate.current = 'sending';
    dispatch({ type: 'interrupt-sending' });
    void services.interrupt(buildId).then((result) => {
      interruptGate.current = result.ok ? 'sent' : 'failed';
      dispatch({ type: 'interrupt-settled', result });
    });
  }, [buildId, services]);

  const toggleThread = useCallback(() => {
    const opening = !latest.current.threadOpen;
    dispatch({ type: 'toggle-thread' });
    // Read once per card: later openings show what was read, a failure included.
    if (!opening || threadAsked.current) return;
    threadAsked.current = true;
    services.readThread(buildId).then(
      (thread) => dispatch({ type: 'thread-read', thread }),
      (error: unknown) => dispatch({ type: 'thread-failed', error }),
    );
  }, [buildId, services]);

  const toggleExpanded = useCallback(() => dispatch({ type: 'toggle-expanded' }), []);

  return { state, reconnect, interrupt, toggleThread, toggleExpanded };
}
