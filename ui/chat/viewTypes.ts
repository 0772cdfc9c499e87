// The parts of the conversation records that the chat views read. The conversation state hands
// over richer records; these shapes name only what is drawn.

export interface ToolDetails {
  name?: string;
  input?: unknown;
  resultPreview?: string;
  resultBytes?: number;
  durationMs?: number;
}

export interface StepTokenUsage {
  model?: string;
  inputTokens?: number;
  outputTokens?: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
  costUsd?: number;
}

export interface PhaseView {
  kind: string;
  label: string;
  active: boolean;
  data?: { tool?: ToolDetails; tokenUsage?: StepTokenUsage };
}

export type BlockView =
  { kind: 'text'; id: string; content: string } | { kind: 'tool'; id: string; phase: PhaseView };

export interface UserMessageView {
  id: string;
  role: 'user';
  content: string;
  delivery?: { state: string };
}

export interface AssistantMessageView {
  id: string;
  role: 'assistant';
  blocks: BlockView[];
  isStreaming?: boolean;
  replyToId?: string;
  generatingPhase?: PhaseView;
  quotaNotice?: { level: string; message: string };
  error?: import('../../client/failure').FailurePresentation;
}

export type MessageView = UserMessageView | AssistantMessageView;
