import type { FailurePresentation } from '../../client/failure';
import { RecoverableErrorBlock } from '../chat/RecoverableErrorBlock';
import '../chat/failure.css';

export function ErrorStateScreen({ error, onRetry }: { error: FailurePresentation; onRetry: () => void }) {
  return (
    <div className="error-state-screen">
      <div className="error-state-inner">
        <h1 className="error-state-title">Tavrin couldn't start</h1>
        <RecoverableErrorBlock error={error} onAction={onRetry} />
      </div>
    </div>
  );
}
