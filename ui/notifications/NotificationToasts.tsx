import type { Notification } from '../../client/endpoints/notifications';
import { Bell, CircleCheck, CirclePause, TriangleAlert, X } from '../common/icons';
import './notifications.css';

const KIND_LOOKS = {
  build_error: { Icon: TriangleAlert, tone: 'error' },
  build_stalled: { Icon: CirclePause, tone: 'stalled' },
  build_done: { Icon: CircleCheck, tone: 'done' },
} as const;

function lookOf(kind: string) {
  return Object.hasOwn(KIND_LOOKS, kind)
    ? KIND_LOOKS[kind as keyof typeof KIND_LOOKS]
    : { Icon: Bell, tone: 'other' as const };
}

interface NotificationToastsProps {
  toasts: readonly Notification[];
  onDismiss: (id: string) => void;
}

/** Every notification of this session until it is dismissed; none goes away by itself. */
export function NotificationToasts({ toasts, onDismiss }: NotificationToastsProps) {
  if (toasts.length === 0) return null;
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => {
        const { Icon, tone } = lookOf(toast.kind);
        return (
          <div
            key={toast.id}
            className={`toast toast-${tone}`}
            data-kind={toast.kind}
            data-notification-id={toast.id}
          >
            <Icon className="toast-icon" size={18} aria-hidden="true" />
            <div className="toast-text">
              <p className="toast-title">{toast.title}</p>
              {typeof toast.body === 'string' && toast.body !== '' ? (
                <p className="toast-body">{toast.body}</p>
              ) : null}
            </div>
            <button
              type="button"
              className="icon-button toast-dismiss"
              aria-label="Dismiss notification"
              onClick={() => onDismiss(toast.id)}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
