import { assertGeneration, currentSnapshot } from '../session/auth';
import { expectOkOrText, notAuthenticated, readObject, segment, serviceRequest } from './request';
import { responseLines, typedDataLine, type TypedFrame } from '../stream-lines';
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

/**
 * Follows the notification stream until it ends, the signal fires or the session changes (then it fails
 * with the session error). The caller reopens it. A notification in a frame passes the same guard as a
 * fetched one: a frame without the fields the toast reads is dropped.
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

  const handleFrame = async (event: TypedFrame) => {
    assertGeneration(generation);
    if (event.type === 'notification' && isNotification(event.notification)) {
      onNotification(event.notification);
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

  for await (const line of responseLines(response, { check: () => assertGeneration(generation) })) {
    const event = typedDataLine(line);
    if (event) await handleFrame(event);
  }
}
