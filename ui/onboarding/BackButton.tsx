import { ArrowLeft } from '../common/icons';

export function BackButton({ onBack }: { onBack(): void }) {
  return (
    <button type="button" className="link-button onboarding-back" onClick={onBack}>
      <ArrowLeft size={14} aria-hidden="true" />
      Back
    </button>
  );
}
