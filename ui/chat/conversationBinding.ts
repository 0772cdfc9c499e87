// What the conversation view needs from a conversation state. The state itself lives in the service
// client; this file names the surface the view binds to.
import type { FailurePresentation } from '../../client/failure';
import type { ChatMessage, SessionUsage } from '../../client/conversation/types';
import type { ModelOption } from './ModelSelector';

export interface ConversationSnapshot {
  messages: ChatMessage[];
  isStreaming: boolean;
  connectionStatus: 'connecting' | 'connected' | 'error';
  connectionError: FailurePresentation | null | undefined;
  historyStatus: 'idle' | 'loading' | 'error';
  historyError: FailurePresentation | null | undefined;
  models: ModelOption[];
  selectedModelId: string;
  sessionUsage: SessionUsage | null | undefined;
  sessionTitle: string;
}

export interface TurnResult {
  completed: boolean;
  preserveDraft: boolean;
}

export interface ConversationHandle {
  subscribe(listener: () => void): () => void;
  getSnapshot(): ConversationSnapshot;
  connect(): void | Promise<void>;
  sendMessage(text: string, options: { anonymous: boolean }): Promise<TurnResult>;
  retryTurn(userMessageId: string): Promise<TurnResult>;
  setSelectedModelId(modelId: string): void;
  endAnonymousSession(): void | Promise<void>;
  activeAnonymousThreadId(): string | null | undefined;
  /** Tells the conversation about the current session before it connects again. */
  updateSession?(session: { authenticated: boolean; authGeneration?: number }): void;
  close(): void;
}

export interface ConversationOptions {
  initialThreadId?: string;
  authenticated: boolean;
  recoveryNamespace?: string;
  authGeneration?: number;
  onTurnAccepted: (threadId: string) => void;
  onTurnComplete: (threadId: string) => void;
  onRunState: (threadId: string, state: string) => void;
}

export type CreateConversation = (
  conversationKey: string,
  options: ConversationOptions,
) => ConversationHandle;
