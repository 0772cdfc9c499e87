import { useId } from 'react';
import type { FailurePresentation } from '../../client/failure';
import './failure.css';

interface HistoryFailurePanelProps {
  error: FailurePresentation | null | undefined;
  onRetry: () => void;
  onStartFresh: () => void;
}

export function HistoryFailurePanel({ error, onRetry, onStartFresh }: HistoryFailurePanelProps) {
  const headingId = useId();
  const requestId = error?.diagnostics.requestId;
  return (
    <section className="history-failure" aria-labelledby={headingId}>
      <h2 id={headingId} className="history-failure-title">
        Couldn’t load this conversation
      </h2>
      <div className="history-failure-actions">
        <button type="button" className="button button-primary" onClick={onRetry}>
          Retry
        </button>
        <button type="button" className="button button-secondary" onClick={onStartFresh}>
          New chat
        </button>
      </div>
      {requestId ? (
        <details className="error-details">
          <summary>Details</summary>
          <p>Request ID: {requestId}</p>
        </details>
      ) : null}
    </section>
  );
}
