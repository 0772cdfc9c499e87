import type { AuthSnapshot, AuthStamp } from '../session/auth';
import type { ConversationHistory } from '../endpoints/conversations';
import type { ModelInfo, ModelList } from '../endpoints/models';
import type { FailurePresentation } from '../failure';
import type { RunAdapter, RunRecord, RunState } from '../runs/types';
import type { Observable } from './observable';
import { NEW_CHAT_TITLE } from './title';
import type { ChatMessage, SessionUsage } from './types';

/** What a conversation shows; the views read it as one snapshot. */
export interface ConversationFields {
  messages: ChatMessage[];
  isStreaming: boolean;
  connectionStatus: 'connecting' | 'connected' | 'error';
  connectionError: FailurePresentation | null;
  historyStatus: 'idle' | 'loading' | 'error';
  historyError: FailurePresentation | null;
  models: ModelInfo[];
  selectedModelId: string;
  sessionUsage: SessionUsage | null;
  sessionTitle: string;
}

/** What a conversation shows before it connects, and again after the session changed. */
export function unconnectedFields(
  connectionStatus: ConversationFields['connectionStatus'],
  historyStatus: ConversationFields['historyStatus'],
): Omit<ConversationFields, 'messages' | 'selectedModelId'> {
  return {
    isStreaming: false,
    connectionStatus,
    connectionError: null,
    historyStatus,
    historyError: null,
    models: [],
    sessionUsage: null,
    sessionTitle: NEW_CHAT_TITLE,
  };
}

/** What the conversation needs from the rest of the client; tests replace any of it. */
export interface ConversationServices {
  currentSnapshot: () => AuthSnapshot | null;
  assertAuthStamp: (stamp: AuthStamp) => void;
  checkHealth: () => Promise<boolean>;
  listModels: () => Promise<ModelList>;
  getSessionHistory: (threadId: string) => Promise<ConversationHistory>;
  fetchSessionUsage: (threadId: string) => Promise<SessionUsage>;
  deleteSession: (threadId: string) => Promise<boolean>;
  /** Stops a run; answers the run as it stands afterwards. */
  cancelRun: (runId: string) => Promise<RunRecord>;
  now: () => number;
}

/** The conversation's store: a snapshot of its fields and a way to change some of them. */
export interface FieldStore {
  getSnapshot(): ConversationFields;
  update(patch: Partial<ConversationFields>): void;
}

export interface TurnResult {
  completed: boolean;
  preserveDraft: boolean;
}

export interface ConversationOptions {
  initialThreadId?: string;
  authenticated: boolean;
  recoveryNamespace?: string;
  authGeneration?: number;
  runAdapter?: RunAdapter;
  onTurnAccepted?: (threadId: string) => void;
  onTurnComplete?: (threadId: string) => void;
  onRunState?: (threadId: string, state: RunState) => void;
  services?: Partial<ConversationServices>;
}

export interface ConversationState extends Observable<ConversationFields> {
  connect(): Promise<void>;
  sendMessage(text: string, options?: { anonymous?: boolean }): Promise<TurnResult>;
  retryTurn(userRowId: string): Promise<TurnResult>;
  /** Stops the reply in progress, keeping what streamed; nothing when no reply streams. */
  stopTurn(): void;
  setSelectedModelId(modelId: string): void;
  endAnonymousSession(): Promise<void>;
  activeAnonymousThreadId(): string | undefined;
  /** Tells the conversation about the current session; a new generation resets everything it shows. */
  updateSession(session: { authenticated: boolean; authGeneration?: number }): void;
  /** The view went away: its turn is cancelled, its pending turn stays for later. */
  close(): void;
}
