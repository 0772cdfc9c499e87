import type { FailurePresentation } from '../../client/failure';
import type { ThreadState } from '../../client/work/card';
import { formatTokenCount, formatUsd } from '../../client/formats';
import { formatThreadContent } from '../../client/work/formats';
import type { AgentThread, WorkUsage } from '../../client/work/types';
import { RecoverableErrorBlock } from '../chat/RecoverableErrorBlock';
import { actorClass } from './actors';

interface AgentThreadViewProps {
  threadState: ThreadState;
  thread: AgentThread | null;
  workerUsage: WorkUsage | undefined;
  threadFailure: FailurePresentation | null;
}

/** The cost line: the worker's tokens and cost, the memory service's calls, and their sum. */
export function threadCostLine(workerUsage: WorkUsage | undefined, thread: AgentThread): string | null {
  const workerCost = workerUsage?.costUsd ?? 0;
  const summary = thread.usageSummary;
  const calls = summary?.calls ?? 0;
  const memoryCost = summary?.costUsd ?? 0;
  const total = workerCost + memoryCost;
  if (!((workerUsage && workerCost > 0) || (summary && calls > 0))) return null;
  const parts: string[] = [];
  if (workerUsage) {
    const tokens = (workerUsage.input ?? 0) + (workerUsage.output ?? 0);
    parts.push(`Worker ${formatTokenCount(tokens)} tok · ${formatUsd(workerCost, 'build')}`);
  }
  if (calls > 0)
    parts.push(`Memory ${calls} ${calls === 1 ? 'call' : 'calls'} · ${formatUsd(memoryCost, 'build')}`);
  if (total > 0) parts.push(`Reported cost ${formatUsd(total, 'build')}`);
  return parts.join(' · ');
}

export function AgentThreadView({ threadState, thread, workerUsage, threadFailure }: AgentThreadViewProps) {
  if (threadState === 'loading') return <p className="agent-thread-note">Loading agent thread…</p>;
  if (threadState === 'error' && threadFailure)
    return <RecoverableErrorBlock compact error={threadFailure} />;
  if (threadState === 'empty' || !thread)
    return <p className="agent-thread-note">No agent thread for this build.</p>;
  const events = thread.events.filter((event) => event.type !== 'seed');
  const cost = threadCostLine(workerUsage, thread);
  return (
    <div className="agent-thread">
      {cost ? <p className="agent-thread-cost">{cost}</p> : null}
      {thread.seededIntent !== undefined ? (
        <div className="agent-thread-entry">
          <span className={actorClass('orchestrator')}>seed</span>
          <span className="agent-thread-text">{thread.seededIntent}</span>
        </div>
      ) : null}
      {events.length === 0 && thread.seededIntent === undefined ? (
        <p className="agent-thread-note">No events yet.</p>
      ) : (
        events.map((event, index) => (
          <div className="agent-thread-entry" key={`${event.seq ?? ''}:${index}`}>
            <span
              className={actorClass(event.actor)}
            >{`${event.actor ?? 'system'}/${event.type ?? ''}`}</span>
            <span className="agent-thread-text">{formatThreadContent(event.content)}</span>
          </div>
        ))
      )}
    </div>
  );
}
