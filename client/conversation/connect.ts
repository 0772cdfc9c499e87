import { presentFailure, unreachablePresentation } from '../failure';
import type { ConversationServices, FieldStore } from './fields';
import { historyRows } from './history-rows';
import { NEW_CHAT_TITLE } from './title';
import type { ChatMessage } from './types';

export interface ConnectContext {
  services: Pick<
    ConversationServices,
    'checkHealth' | 'listModels' | 'getSessionHistory' | 'fetchSessionUsage'
  >;
  store: FieldStore;
  authenticated: boolean;
  /** The saved conversation's thread while its history is still to be loaded. */
  historyThread: string | undefined;
  /** False once the session this connect began under is gone or the conversation closed. */
  isCurrent(): boolean;
  /** The history arrived: the rows are replaced and a pending turn is put back onto them. */
  historyLoaded(messages: ChatMessage[]): void;
}

/**
 * Brings a conversation up: the service's health when signed out, the model list, and for a saved
 * conversation its history and running cost. Answers false when it stopped early.
 */
export async function connectConversation(context: ConnectContext): Promise<boolean> {
  const { services, store, isCurrent } = context;
  const change = (patch: Parameters<FieldStore['update']>[0]) => {
    if (isCurrent()) store.update(patch);
  };

  change({ connectionStatus: context.authenticated ? 'connected' : 'connecting', connectionError: null });
  if (!context.authenticated) {
    const healthy = await services.checkHealth();
    if (!healthy) {
      change({ connectionError: unreachablePresentation(), connectionStatus: 'error' });
      return false;
    }
  }

  const models = services.listModels().then(
    (answer) =>
      change({
        models: answer.models,
        ...(answer.defaultModelId ? { selectedModelId: answer.defaultModelId } : {}),
      }),
    () => undefined,
  );

  const loadingThread = context.historyThread;
  if (loadingThread !== undefined) {
    change({ historyStatus: 'loading' });
    try {
      const [history, usage] = await Promise.all([
        services.getSessionHistory(loadingThread),
        services.fetchSessionUsage(loadingThread).catch(() => null),
      ]);
      if (!isCurrent()) return false;
      store.update({
        sessionTitle: (typeof history.title === 'string' ? history.title.trim() : '') || NEW_CHAT_TITLE,
      });
      context.historyLoaded(historyRows(history.messages));
      store.update({ ...(usage ? { sessionUsage: usage } : {}), historyStatus: 'idle', historyError: null });
    } catch (error) {
      change({
        historyStatus: 'error',
        historyError: presentFailure(error, {
          scope: 'chat',
          operation: 'load-history',
          acceptance: 'not-accepted',
        }),
      });
    }
  }

  await models;
  change({ connectionStatus: 'connected' });
  return true;
}
