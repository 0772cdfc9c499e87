import { assertGeneration, currentSnapshot } from '../session/auth';
import { expectOkOrText, notAuthenticated, readObject, segment, serviceRequest } from './request';
import { isText, listOf, optional, shape } from './validate';

export interface Notification {
  id: string;
  kind: string;
  title: string;
  body?: string;
  chatThreadId?: string;
  [key: string]: unknown;
}

const isNotification = shape<Notification>({
  id: isText,
  kind: isText,
  title: isText,
  body: optional(isText),
  chatThreadId: optional(isText),
});

export async function fetchNotifications(): Promise<Notification[]> {
  const response = await serviceRequest('/notifications', { timeoutMs: 5000 });
  expectOkOrText(response, 'Failed to fetch notifications: {status}');
  return listOf((await readObject(response)).notifications, isNotification);
}

/** Best effort: nothing is reported, also when signed out. */
export async function markNotificationRead(id: string): Promise<void> {
  try {
    const response = await serviceRequest(`/notifications/${segment(id)}/read`, {
      method: 'POST',
      timeoutMs: 5000,
    });
    void response.body?.cancel().catch(() => undefined);
  } catch {
    // Read marks are cosmetic; a lost one shows the notification again later.
  }
}

/** True only when this client won the claim; every failure answers false. */
export async function claimNotification(id: string): Promise<boolean> {
  try {
    const response = await serviceRequest(`/notifications/${segment(id)}/claim`, {
      method: 'POST',
      timeoutMs: 5000,
    });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return false;
    }
    return (await readObject(response)).claimed === true;
  } catch {
    return false;
  }
}

function parseEventLine(line: string): Record<string, unknown> | null {
  const trimmed = line.trim();
  if (!trimmed.startsWith('data: ')) return null;
  try {
    const value = JSON.parse(trimmed.slice('data: '.length)) as unknown;
    if (typeof value !== 'object' || value === null) return null;
    const event = value as Record<string, unknown>;
    return typeof event.type === 'string' ? event : null;
  } catch {
    return null;
  }
}

/**
 * Follows the notification stream until it ends, the signal fires or the session changes (then it fails
 * with the session error). The caller reopens it.
 */
export async function streamNotifications(
  onNotification: (notification: Notification) => void,
  signal?: AbortSignal,
): Promise<void> {
  const snapshot = currentSnapshot();
  if (!snapshot) throw notAuthenticated();
  const generation = snapshot.generation;

  const response = await serviceRequest('/notifications/stream', { signal });
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    throw new Error(`Notifications stream error: ${response.status}`);
  }
  if (!response.body) throw new Error('No response body');

  const handleLine = async (line: string) => {
    const event = parseEventLine(line);
    if (!event) return;
    assertGeneration(generation);
    if (
      event.type === 'notification' &&
      typeof event.notification === 'object' &&
      event.notification !== null
    ) {
      onNotification(event.notification as Notification);
    } else if (event.type === 'notification_id' && typeof event.id === 'string') {
      let found: Notification | undefined;
      try {
        found = (await fetchNotifications()).find((entry) => entry.id === event.id);
      } catch {
        found = undefined;
      }
      if (found) {
        assertGeneration(generation);
        onNotification(found);
      }
    }
  };

  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  try {
    for (;;) {
      assertGeneration(generation);
      const { done, value } = await reader.read();
      assertGeneration(generation);
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let newline: number;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        await handleLine(line);
      }
    }
    pending += decoder.decode();
    if (pending !== '') await handleLine(pending);
  } finally {
    void reader.cancel().catch(() => undefined);
  }
}
