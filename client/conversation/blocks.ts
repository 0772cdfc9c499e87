import type { DoneEvent, ToolUseEndEvent, ToolUseStartEvent, UsageRecord } from '../runs/types';
import { toolLabel } from './title';
import type { ActivityPhase, MessageBlock, SessionUsage, TokenUsage } from './types';

// The reply's working copy: pure steps over the blocks, one per activity event.

export function tokenUsageOf(model: string, usage: UsageRecord): TokenUsage {
  return {
    model,
    inputTokens: usage.input,
    outputTokens: usage.output,
    cacheReadTokens: usage.cacheRead ?? 0,
    cacheWriteTokens: usage.cacheWrite ?? 0,
    costUsd: usage.costUsd ?? 0,
  };
}

/** The highest n among text blocks "text-{n}", so a resumed reply keeps numbering after it. */
export function highestTextNumber(blocks: readonly MessageBlock[]): number {
  let highest = 0;
  for (const block of blocks) {
    const match = block.kind === 'text' ? /^text-(\d+)$/.exec(block.id) : null;
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return highest;
}

/** A token extends the last text block, or opens the next numbered one after a tool block. */
export function appendToken(
  blocks: readonly MessageBlock[],
  counter: number,
  delta: string,
): { blocks: MessageBlock[]; counter: number } {
  const last = blocks[blocks.length - 1];
  if (last?.kind === 'text') {
    return { blocks: [...blocks.slice(0, -1), { ...last, content: last.content + delta }], counter };
  }
  const next = counter + 1;
  return { blocks: [...blocks, { kind: 'text', id: `text-${next}`, content: delta }], counter: next };
}

export function startTool(
  blocks: readonly MessageBlock[],
  event: ToolUseStartEvent,
  now: number,
  tokenUsage: TokenUsage | undefined,
): MessageBlock[] {
  const phase: ActivityPhase = {
    kind: 'tool',
    callId: event.callId,
    label: toolLabel(event.name, event.input),
    active: true,
    startedAt: now,
    data: { tool: { name: event.name, input: event.input }, ...(tokenUsage ? { tokenUsage } : {}) },
  };
  return [...blocks, { kind: 'tool', id: event.callId, phase }];
}

export function endTool(
  blocks: readonly MessageBlock[],
  event: ToolUseEndEvent,
  now: number,
): MessageBlock[] {
  return blocks.map((block) => {
    if (block.kind !== 'tool' || block.phase.callId !== event.callId) return block;
    const tool = block.phase.data.tool ?? { name: '' };
    return {
      ...block,
      phase: {
        ...block.phase,
        active: false,
        completedAt: now,
        data: {
          ...block.phase.data,
          tool: {
            ...tool,
            resultPreview: event.resultPreview,
            resultBytes: event.resultBytes,
            durationMs: event.durationMs,
          },
        },
      },
    };
  });
}

/** The closing "Generated {n} tokens" line of a finished reply. */
export function generatingPhaseOf(event: DoneEvent, now: number): ActivityPhase {
  return {
    kind: 'generating',
    callId: 'generating',
    label: `Generated ${event.usage.output.toLocaleString()} tokens`,
    active: false,
    startedAt: now,
    completedAt: now,
    data: { tokenUsage: tokenUsageOf(event.model, event.usage) },
  };
}

export function emptySessionUsage(threadId: string): SessionUsage {
  return {
    threadId,
    costUsd: 0,
    calls: 0,
    inputTokens: 0,
    outputTokens: 0,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
  };
}

/** The conversation's running cost grown by one finished reply, until the service's own figure arrives. */
export function addReplyUsage(
  current: SessionUsage | null,
  threadId: string,
  usage: UsageRecord,
  calls: number,
): SessionUsage {
  const base = current && current.threadId === threadId ? current : emptySessionUsage(threadId);
  return {
    ...base,
    costUsd: base.costUsd + (usage.costUsd ?? 0),
    calls: base.calls + calls,
    inputTokens: base.inputTokens + usage.input,
    outputTokens: base.outputTokens + usage.output,
    cacheReadTokens: base.cacheReadTokens + (usage.cacheRead ?? 0),
    cacheWriteTokens: base.cacheWriteTokens + (usage.cacheWrite ?? 0),
  };
}
