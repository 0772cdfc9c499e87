import { NotificationToasts } from './NotificationToasts';
import { useNotificationFeed, type NotificationFeedOptions } from './useNotificationFeed';

/** Listens to the service's notifications while signed in and shows each new one as a toast. */
export function NotificationFeed(props: NotificationFeedOptions) {
  const { toasts, dismiss } = useNotificationFeed(props);
  return <NotificationToasts toasts={toasts} onDismiss={dismiss} />;
}
