import type { Notification } from '../../client/endpoints/notifications';

/** What the assistant is asked in a build's conversation when the build's notification arrives. */
export function proactiveReportPrompt(notification: Pick<Notification, 'kind' | 'title'>): string {
  const { title } = notification;
  switch (notification.kind) {
    case 'build_error':
      return `The build you started just failed (${title}). Explain what went wrong and suggest next steps.`;
    case 'build_stalled':
      return `The build you started was interrupted (${title}). Summarize the partial progress and what to do next.`;
    case 'build_done':
      return `The build you started just finished (${title}). Summarize what happened and any follow-ups.`;
    default:
      return `Update on a build you started (${title}). Summarize what happened and any follow-ups.`;
  }
}
