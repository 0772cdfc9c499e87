import {
  emptyTraceText,
  isFinished,
  isLive,
  isRunning,
  isStale,
  providerUnavailableFailure,
  traceKeys,
} from '../../client/work/card';
import { elapsedText, formatConfirmedTime, formatWorkUsage } from '../../client/work/formats';
import { RecoverableErrorBlock } from '../chat/RecoverableErrorBlock';
import { useScrollFollow } from '../chat/ScrollFollow';
import { ChevronDown, ChevronRight, Hammer, LoaderCircle, MessagesSquare } from '../common/icons';
import { AgentThreadView } from './AgentThreadView';
import { BuildFooter } from './BuildFooter';
import { BuildStatusPill } from './BuildStatusPill';
import { TraceRow } from './TraceRow';
import { serviceBuildCard, useBuildCard, type BuildCardServices } from './useBuildCard';
import './work.css';

export interface BuildCardProps {
  buildId: string;
  services?: BuildCardServices;
}

/** Follows one build live: its last confirmed status, what the agents did, and what came of it. */
export function BuildCard({ buildId, services = serviceBuildCard }: BuildCardProps) {
  const { state, reconnect, interrupt, toggleThread, toggleExpanded } = useBuildCard(buildId, services);
  const { status, conn, trace } = state;
  const follow = useScrollFollow(trace, false);

  if ((conn === 'failed' || conn === 'gone') && !status && trace.length === 0) {
    return (
      <section className="build-card build-card-unavailable" data-build-id={buildId}>
        <RecoverableErrorBlock
          compact
          error={state.streamFailure ?? providerUnavailableFailure()}
          onAction={reconnect}
        />
      </section>
    );
  }

  const running = isRunning(state);
  const live = isLive(state);
  const stale = isStale(state);
  const disconnected = running && (conn === 'ended' || conn === 'failed');
  const elapsed = elapsedText(status, live, state.now, state.connectedAt);
  const Chevron = state.expanded ? ChevronDown : ChevronRight;
  const spinning = live || (!status && conn === 'connecting');
  // Once pressed, the button stays to say how the interrupt went; before that it needs a running
  // status on this stream.
  const showInterrupt = live && (state.interruptible || state.interruptState !== 'idle');
  const interruptLabel =
    state.interruptState === 'sending'
      ? 'Interrupting…'
      : state.interruptState === 'sent'
        ? 'Interrupt sent'
        : 'Interrupt';

  return (
    <section className="build-card" data-build-id={buildId} data-conn={conn}>
      <button
        type="button"
        className="build-card-header"
        aria-expanded={state.expanded}
        onClick={toggleExpanded}
      >
        {spinning ? (
          <LoaderCircle className="build-card-icon spin" size={16} aria-hidden="true" />
        ) : (
          <Hammer className="build-card-icon" size={16} aria-hidden="true" />
        )}
        <span className="build-card-id">{status?.task?.identifier ?? buildId}</span>
        <span className="build-card-title">{status?.task?.title ?? 'Build'}</span>
        <BuildStatusPill status={status} conn={conn} />
        {stale ? (
          <span className="build-card-meta build-card-confirmed">
            last confirmed {formatConfirmedTime(state.lastFrameAt)}
          </span>
        ) : null}
        {running && status?.phase ? (
          <span className="build-card-meta build-card-phase">{status.phase}</span>
        ) : null}
        {elapsed !== '' ? <span className="build-card-meta build-card-elapsed">{elapsed}</span> : null}
        {status?.usage ? (
          <span className="build-card-meta build-card-usage">{formatWorkUsage(status.usage)}</span>
        ) : null}
        <Chevron className="build-card-chevron" size={16} aria-hidden="true" />
      </button>

      {live || disconnected ? (
        <div className="build-card-actions">
          {showInterrupt ? (
            <button
              type="button"
              className="button button-small button-secondary"
              disabled={state.interruptState !== 'idle' || !state.interruptible}
              onClick={interrupt}
            >
              {interruptLabel}
            </button>
          ) : null}
          {disconnected ? (
            <button type="button" className="button button-small button-secondary" onClick={reconnect}>
              Reconnect
            </button>
          ) : null}
          {state.interruptState === 'failed' && state.interruptFailure ? (
            <RecoverableErrorBlock compact error={state.interruptFailure} onAction={reconnect} />
          ) : null}
        </div>
      ) : null}

      {state.expanded ? (
        <div className="build-trace" ref={follow.areaRef} onScroll={follow.onScroll}>
          {trace.length === 0 ? (
            <p className="build-trace-empty">{emptyTraceText(status)}</p>
          ) : (
            traceKeys(trace).map((key, index) => <TraceRow key={key} event={trace[index]!} />)
          )}
        </div>
      ) : null}

      {isFinished(state) && status ? <BuildFooter status={status} /> : null}

      <div className="build-thread">
        <button
          type="button"
          className="build-thread-toggle"
          aria-expanded={state.threadOpen}
          onClick={toggleThread}
        >
          {state.threadOpen ? (
            <ChevronDown size={14} aria-hidden="true" />
          ) : (
            <ChevronRight size={14} aria-hidden="true" />
          )}
          <MessagesSquare size={14} aria-hidden="true" />
          View agent thread
        </button>
        {state.threadOpen ? (
          <AgentThreadView
            threadState={state.threadState}
            thread={state.thread}
            workerUsage={status?.usage}
            threadFailure={state.threadFailure}
          />
        ) : null}
      </div>

      {(conn === 'failed' || conn === 'gone') && state.streamFailure ? (
        <RecoverableErrorBlock compact error={state.streamFailure} onAction={reconnect} />
      ) : null}
    </section>
  );
}
