import { createConversationState } from '../../client/conversation/state';
import type { CreateConversation } from './conversationBinding';

export const createConversation: CreateConversation = (conversationKey, options) =>
  createConversationState(conversationKey, options);
