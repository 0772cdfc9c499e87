// A conversation's state as a view or a restart test creates it.
export { createConversationState } from './state';
