import type { FailurePresentation } from '../../client/failure';
import './failure.css';

// Kinds the user can usually wait out or retry are drawn as warnings; the rest as errors.
const WARNING_KINDS = new Set(['busy', 'retryable', 'disconnected', 'unavailable']);

export function failureTint(kind: string): 'warning' | 'error' {
  return WARNING_KINDS.has(kind) ? 'warning' : 'error';
}

interface RecoverableErrorBlockProps {
  error: FailurePresentation;
  onAction?: () => void;
  compact?: boolean;
  /** The failure's own reason in words a person wrote (a build's error), shown rather than hidden. */
  reason?: string;
}

export function RecoverableErrorBlock({
  error,
  onAction,
  compact = false,
  reason,
}: RecoverableErrorBlockProps) {
  const { requestId, rawCode, status } = error.diagnostics;
  const hasDetails = Boolean(requestId) || Boolean(rawCode) || (status !== undefined && status !== 0);
  const showAction = Boolean(onAction) && Boolean(error.actionLabel);
  return (
    <section
      role="alert"
      aria-live="assertive"
      className={`error-block error-block-${failureTint(error.kind)}${compact ? ' error-block-compact' : ''}`}
      data-kind={error.kind}
    >
      <p className="error-block-text">{error.whatHappened}</p>
      {reason ? <p className="error-block-reason">{reason}</p> : null}
      {error.nextStep ? <p className="error-block-next">{error.nextStep}</p> : null}
      {showAction || hasDetails ? (
        <div className="error-block-row">
          {showAction ? (
            <button type="button" className="button button-small button-secondary" onClick={onAction}>
              {error.actionLabel}
            </button>
          ) : null}
          {hasDetails ? (
            <details className="error-details">
              <summary>Details</summary>
              <dl>
                {requestId ? (
                  <>
                    <dt>Request ID</dt>
                    <dd>{requestId}</dd>
                  </>
                ) : null}
                {rawCode ? (
                  <>
                    <dt>Code</dt>
                    <dd>{rawCode}</dd>
                  </>
                ) : null}
                {status !== undefined && status !== 0 ? (
                  <>
                    <dt>HTTP status</dt>
                    <dd>{status}</dd>
                  </>
                ) : null}
              </dl>
            </details>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
