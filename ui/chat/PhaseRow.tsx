import { useState } from 'react';
import { ChevronRight, CircleCheck, LoaderCircle, Sparkles, Wrench } from '../common/icons';
import { formatCount, formatUsd } from '../../client/formats';
import { stripModelDate } from './formats';
import type { ActivityPhase, TokenUsage, ToolPhaseData } from '../../client/conversation/types';

/** "claude-x: 1,200 in / 80 out · 300 cached (+20 written)" and the step cost when there is one. */
export function tokenUsageLine(usage: Partial<TokenUsage>): { text: string; cost: string | null } {
  const read = usage.cacheReadTokens ?? 0;
  const write = usage.cacheWriteTokens ?? 0;
  let text = `${stripModelDate(usage.model ?? '')}: ${formatCount(usage.inputTokens ?? 0)} in / ${formatCount(
    usage.outputTokens ?? 0,
  )} out`;
  if (read > 0 || write > 0) text += ` · ${formatCount(read)} cached`;
  if (write > 0) text += ` (+${formatCount(write)} written)`;
  const cost = usage.costUsd !== undefined && usage.costUsd > 0 ? formatUsd(usage.costUsd, 'step') : null;
  return { text, cost };
}

/** "search — 1.25s — 2,048 bytes returned" */
export function toolSummaryParts(tool: ToolPhaseData): string {
  let text = '';
  if (tool.durationMs !== undefined) text += ` — ${(tool.durationMs / 1000).toFixed(2)}s`;
  if (tool.resultBytes !== undefined) text += ` — ${formatCount(tool.resultBytes)} bytes returned`;
  return text;
}

function PhaseDetails({ tool, usage }: { tool?: ToolPhaseData; usage?: TokenUsage }) {
  const line = usage ? tokenUsageLine(usage) : null;
  return (
    <div className="phase-details">
      {tool ? (
        <>
          <p>
            <strong>{tool.name}</strong>
            {toolSummaryParts(tool)}
          </p>
          <p>Input:</p>
          <pre>{JSON.stringify(tool.input ?? null, null, 2)}</pre>
          {tool.resultPreview !== undefined ? (
            <>
              <p>Result preview:</p>
              <pre>{tool.resultPreview}</pre>
            </>
          ) : null}
        </>
      ) : null}
      {line ? (
        <p>
          {line.text}
          {line.cost ? (
            <>
              {' · '}
              <strong>{line.cost}</strong>
            </>
          ) : null}
        </p>
      ) : null}
    </div>
  );
}

export function PhaseRow({ phase }: { phase: ActivityPhase }) {
  const [open, setOpen] = useState(false);
  const tool = phase.data?.tool;
  const usage = phase.data?.tokenUsage;
  const hasDetails = Boolean(tool) || Boolean(usage);
  const icons = (
    <>
      {phase.active ? (
        <LoaderCircle className="phase-status spin" size={14} aria-hidden="true" />
      ) : (
        <CircleCheck className="phase-status" size={14} aria-hidden="true" />
      )}
      {phase.kind === 'tool' ? (
        <Wrench className="phase-kind" size={14} aria-hidden="true" />
      ) : (
        <Sparkles className="phase-kind" size={14} aria-hidden="true" />
      )}
      <span className="phase-label">{phase.label}</span>
    </>
  );

  if (phase.active && !hasDetails) {
    return (
      <div className="phase-row" data-active="true">
        <div className="phase-head">{icons}</div>
      </div>
    );
  }
  return (
    <div className="phase-row" data-active={phase.active ? 'true' : 'false'}>
      <button
        type="button"
        className="phase-head phase-toggle"
        aria-expanded={hasDetails ? open : undefined}
        onClick={() => setOpen((value) => !value)}
      >
        {icons}
        {hasDetails ? (
          <ChevronRight
            className={open ? 'phase-chevron open' : 'phase-chevron'}
            size={14}
            aria-hidden="true"
          />
        ) : null}
      </button>
      {open && hasDetails ? <PhaseDetails tool={tool} usage={usage} /> : null}
    </div>
  );
}
