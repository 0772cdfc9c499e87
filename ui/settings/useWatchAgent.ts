// The watch agent's row in Devices: its state, and turning it on or off. Turning on can take as long
// as the agent's install runs, so it is not the panel's busy action: the rest of the panel stays
// usable, and the wait can be cancelled.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { SettingsService, WatchAgentState } from './settingsService';

export type AgentWork = 'turning-on' | 'turning-off' | null;

export const AGENT_UNKNOWN: WatchAgentState = {
  status: 'unavailable',
  tokenRejected: false,
  installId: null,
  problem: null,
};

export function agentFailureText(action: 'on' | 'off', reason: string): string {
  const what = action === 'on' ? 'turn on' : 'turn off';
  return reason ? `Could not ${what} always-on ingest: ${reason}` : `Could not ${what} always-on ingest.`;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

export function useWatchAgent(service: SettingsService, setError: (text: string | null) => void) {
  const [agent, setAgent] = useState<WatchAgentState>(AGENT_UNKNOWN);
  const [work, setWork] = useState<AgentWork>(null);
  const cancelling = useRef<AbortController | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      cancelling.current?.abort();
    };
  }, []);

  const refresh = useCallback(async () => {
    const state = await service
      .readWatchAgentState()
      .catch((error: unknown): WatchAgentState => ({ ...AGENT_UNKNOWN, problem: messageOf(error) }));
    if (mounted.current) setAgent(state);
  }, [service]);

  const turnOn = useCallback(async () => {
    if (cancelling.current) return;
    const controller = new AbortController();
    cancelling.current = controller;
    setWork('turning-on');
    setError(null);
    try {
      const state = await service.turnOnWatchAgent(controller.signal);
      if (mounted.current && !controller.signal.aborted) setAgent(state);
    } catch (error) {
      // A cancel is what the user asked for: no error, only the agent's state read again.
      if (mounted.current && !controller.signal.aborted) setError(agentFailureText('on', messageOf(error)));
      if (mounted.current) void refresh();
    } finally {
      if (cancelling.current === controller) cancelling.current = null;
      if (mounted.current) setWork(null);
    }
  }, [service, setError, refresh]);

  const turnOff = useCallback(async () => {
    setWork('turning-off');
    setError(null);
    try {
      await service.uninstallWatchAgent();
    } catch (error) {
      if (mounted.current) setError(agentFailureText('off', messageOf(error)));
    }
    await refresh();
    if (mounted.current) setWork(null);
  }, [service, setError, refresh]);

  const cancel = useCallback(() => cancelling.current?.abort(), []);

  return {
    agent,
    agentWork: work,
    refreshAgent: refresh,
    turnAgentOn: turnOn,
    turnAgentOff: turnOff,
    cancelAgent: cancel,
  };
}
