// The notification feed's work without a view: the stream loop that always comes back after 3000 ms,
// and what happens to each new notification in the background.
import {
  claimNotification,
  markNotificationRead,
  streamNotifications,
  type Notification,
} from '../../client/endpoints/notifications';
import { isObject } from '../../client/endpoints/validate';
import { abortableSleep } from '../../client/runs/adapter';
import { streamRunEvents, submitChat } from '../../client/runs/requests';
import { proactiveReportPrompt } from './proactiveReportPrompt';

export const REOPEN_DELAY_MS = 3000;

export interface FeedServices {
  /** Follows the stream until it ends; fails when refused, dropped or the session changes. */
  stream(deliver: (notification: Notification) => void, signal: AbortSignal): Promise<void>;
  markRead(id: string): Promise<void>;
  claim(id: string): Promise<boolean>;
  /** Sends the report prompt as a turn of that conversation and reads the reply to its end. */
  sendReport(threadId: string, prompt: string, signal: AbortSignal): Promise<void>;
  wait(ms: number, signal: AbortSignal): Promise<void>;
}

async function drain(events: AsyncIterable<unknown>): Promise<void> {
  for await (const _event of events) {
    // Only the end matters: the conversation shows the reply once it is reloaded.
  }
}

async function sendReportTurn(threadId: string, prompt: string, signal: AbortSignal): Promise<void> {
  const submission = await submitChat(
    { message: prompt, model: 'sonnet', threadId, anonymous: false },
    globalThis.crypto.randomUUID(),
    signal,
  );
  await drain(submission.events);
  // A durable turn's reply comes on its run; the report has arrived once that run has ended.
  if (submission.acceptance) await drain(streamRunEvents(submission.acceptance.runId, 0, signal));
}

export const serviceFeed: FeedServices = {
  stream: (deliver, signal) => streamNotifications(deliver, signal),
  markRead: markNotificationRead,
  claim: claimNotification,
  sendReport: sendReportTurn,
  wait: abortableSleep,
};

/**
 * Opens the stream again and again, 3000 ms after each end or failure, without limit, until the
 * signal fires. Failures are not shown: the next opening is the recovery.
 */
export async function runNotificationLoop(
  services: FeedServices,
  deliver: (notification: Notification) => void,
  signal: AbortSignal,
): Promise<void> {
  while (!signal.aborted) {
    try {
      await services.stream(deliver, signal);
    } catch {
      // Refused, dropped, or a new session: reopen after the pause.
    }
    if (signal.aborted) return;
    try {
      await services.wait(REOPEN_DELAY_MS, signal);
    } catch {
      return;
    }
  }
}

export interface FollowUpContext {
  services: FeedServices;
  signal: AbortSignal;
  /** The conversation on screen at the moment the report has arrived. */
  activeThreadId(): string | null;
  /** Whether the feed that took the notification still stands (same session, still shown). */
  current(): boolean;
  reportArrived(threadId: string): void;
}

/**
 * A notification without a conversation is only marked read. One with a conversation is claimed, so
 * that of two clients of the same user only one asks for the report; the winner asks the assistant
 * in that conversation and shows the report if that conversation is the one on screen.
 */
export async function followUpNotification(
  notification: Notification,
  context: FollowUpContext,
): Promise<void> {
  const threadId = notification.chatThreadId;
  if (typeof threadId !== 'string' || threadId === '') {
    await context.services.markRead(notification.id);
    return;
  }
  if (!(await context.services.claim(notification.id))) return;
  try {
    await context.services.sendReport(threadId, proactiveReportPrompt(notification), context.signal);
  } catch {
    return;
  }
  if (context.current() && context.activeThreadId() === threadId) context.reportArrived(threadId);
}

/** A notification the feed can show: an id and a title at least. */
export function isShowable(value: unknown): value is Notification {
  return isObject(value) && typeof value.id === 'string' && typeof value.title === 'string';
}
