const DELIVERY_LABELS: Readonly<Record<string, string>> = {
  sending: 'Sending',
  'server-accepted': 'Queued',
  waiting: 'Queued',
  streaming: 'Working',
  reconnecting: 'Reconnecting',
  unavailable: 'Reconnecting',
  'needs-attention': 'Needs attention',
  retryable: 'Needs attention',
  failed: 'Needs attention',
};

/** The label under a user message; empty when the state shows no badge (completed or unknown). */
export function deliveryLabel(state: string): string {
  return Object.hasOwn(DELIVERY_LABELS, state) ? (DELIVERY_LABELS[state] ?? '') : '';
}

export function DeliveryBadge({ state }: { state: string }) {
  const label = deliveryLabel(state);
  if (!label) return null;
  return (
    <span className="delivery-badge" role="status" aria-live="polite" data-state={state}>
      {label}
    </span>
  );
}
