export { createConversationState } from './state';
export type {
  ConversationFields,
  ConversationOptions,
  ConversationServices,
  ConversationState,
  TurnResult,
} from './state';
export { messagesReducer } from './messages';
export type { MessageAction } from './messages';
export { deriveTitle, toolLabel, NEW_CHAT_TITLE } from './title';
export { restoreTurn } from './restore';
export { isStrictAuthStamp } from './trust';
export * from './types';
