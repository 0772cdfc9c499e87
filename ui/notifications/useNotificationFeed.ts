import { useCallback, useEffect, useRef, useState } from 'react';
import type { Notification } from '../../client/endpoints/notifications';
import {
  followUpNotification,
  isShowable,
  runNotificationLoop,
  serviceFeed,
  type FeedServices,
} from './feed';

export interface NotificationFeedOptions {
  enabled: boolean;
  /** The authentication generation: a new one starts the feed afresh. */
  generation: number;
  activeThreadId: string | null;
  onReportArrived: (threadId: string) => void;
  services?: FeedServices;
}

export interface NotificationFeedState {
  toasts: Notification[];
  dismiss(id: string): void;
}

export function useNotificationFeed({
  enabled,
  generation,
  activeThreadId,
  onReportArrived,
  services = serviceFeed,
}: NotificationFeedOptions): NotificationFeedState {
  const [feed, setFeed] = useState<{ generation: number; toasts: Notification[] }>({
    generation,
    toasts: [],
  });
  const seen = useRef({ generation, ids: new Set<string>() });
  const latest = useRef({ generation, activeThreadId, onReportArrived });
  latest.current = { generation, activeThreadId, onReportArrived };

  // Toasts and the seen set belong to one session; the first render under a new one drops both.
  if (feed.generation !== generation) setFeed({ generation, toasts: [] });
  if (seen.current.generation !== generation) seen.current = { generation, ids: new Set() };

  useEffect(() => {
    if (!enabled) return;
    const controller = new AbortController();
    const deliver = (notification: Notification) => {
      if (!isShowable(notification)) return;
      const taken = latest.current.generation;
      if (seen.current.generation !== taken) seen.current = { generation: taken, ids: new Set() };
      if (seen.current.ids.has(notification.id)) return;
      seen.current.ids.add(notification.id);
      setFeed((state) =>
        state.generation === taken ? { ...state, toasts: [...state.toasts, notification] } : state,
      );
      void followUpNotification(notification, {
        services,
        signal: controller.signal,
        activeThreadId: () => latest.current.activeThreadId,
        current: () => !controller.signal.aborted && latest.current.generation === taken,
        reportArrived: (threadId) => latest.current.onReportArrived(threadId),
      }).catch(() => undefined);
    };
    void runNotificationLoop(services, deliver, controller.signal);
    return () => controller.abort();
  }, [enabled, services]);

  const dismiss = useCallback(
    (id: string) =>
      setFeed((state) => ({ ...state, toasts: state.toasts.filter((toast) => toast.id !== id) })),
    [],
  );

  return { toasts: feed.generation === generation ? feed.toasts : [], dismiss };
}
