import { Component, type ErrorInfo, type ReactNode } from 'react';
import { renderFailure } from '../../client/work/card';
import { RecoverableErrorBlock } from '../chat/RecoverableErrorBlock';
import { BuildCard } from './BuildCard';
import type { BuildCardServices } from './useBuildCard';
import './work.css';

interface GuardProps {
  buildId: string;
  services?: BuildCardServices;
}

interface GuardState {
  failed: boolean;
  /** Grows with each retry, so the card comes back with fresh state. */
  generation: number;
}

// React catches a failed render only in a class component; this is the card's one.
class CardBoundary extends Component<GuardProps, GuardState> {
  override state: GuardState = { failed: false, generation: 0 };

  static getDerivedStateFromError(): Partial<GuardState> {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.warn('[work] build card failed to render:', error, info.componentStack);
  }

  private readonly retry = () => this.setState((s) => ({ failed: false, generation: s.generation + 1 }));

  override render(): ReactNode {
    const { buildId, services } = this.props;
    if (this.state.failed) {
      const failure = renderFailure(buildId);
      return (
        <section className="build-card build-card-unavailable" data-build-id={buildId}>
          <RecoverableErrorBlock
            compact
            error={failure}
            {...(failure.actionLabel ? { onAction: this.retry } : {})}
          />
        </section>
      );
    }
    return <BuildCard key={this.state.generation} buildId={buildId} services={services} />;
  }
}

/** A build card that, when drawing it fails, shows that failure in the card's place. */
export function BuildCardGuard({ buildId, services }: GuardProps) {
  return <CardBoundary buildId={buildId} services={services} />;
}

/** How a reply places the card for work that one of its steps started. */
export const renderGuardedBuildCard = (buildId: string) => <BuildCardGuard key={buildId} buildId={buildId} />;
