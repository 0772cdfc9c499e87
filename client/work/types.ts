// What the work event stream and the agent thread read carry, narrowed to the fields the card draws.
// Fields of the wrong type are dropped on the way in, so a view never has to second-guess them.
import { isObject, type Json } from '../endpoints/validate';

export interface WorkUsage {
  input?: number;
  output?: number;
  cacheRead?: number;
  cacheWrite?: number;
  costUsd?: number;
}

export interface WorkStatus {
  /** "running", "shipped", "noop", "error", or any other text. */
  status: string;
  task?: { identifier?: string; title?: string };
  phase?: string;
  usage?: WorkUsage;
  startedAt?: string | number;
  updatedAt?: string | number;
  durationMs?: number;
  prUrls?: string[];
  steerer?: { approve: boolean; summary: string };
  error?: string;
}

export interface TraceEvent {
  actor?: string;
  title: string;
  body?: string;
  tickId?: string | number;
  seq?: string | number;
}

/** One data line of the work event stream: an object with a text `type`. */
export interface WorkFrame {
  type: string;
  [key: string]: unknown;
}

export interface AgentThreadEvent {
  seq?: number;
  actor?: string;
  type?: string;
  content?: unknown;
}

export interface AgentThread {
  events: AgentThreadEvent[];
  seededIntent?: string;
  usageSummary?: { calls?: number; costUsd?: number };
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const finite = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
const idPart = (value: unknown): string | number | undefined =>
  typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? value : undefined;
const timeValue = (value: unknown): string | number | undefined =>
  typeof value === 'string' ? value : finite(value);

/** Keeps only the defined members, so an absent field stays absent rather than undefined. */
function compact<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

function readUsage(value: unknown): WorkUsage | undefined {
  if (!isObject(value)) return undefined;
  return compact({
    input: finite(value.input),
    output: finite(value.output),
    cacheRead: finite(value.cacheRead),
    cacheWrite: finite(value.cacheWrite),
    costUsd: finite(value.costUsd),
  });
}

/** The status of a "status" frame, or null when it is not an object with a text `status`. */
export function readWorkStatus(value: unknown): WorkStatus | null {
  if (!isObject(value) || typeof value.status !== 'string') return null;
  const task = isObject(value.task)
    ? compact({ identifier: text(value.task.identifier), title: text(value.task.title) })
    : undefined;
  const steerer =
    isObject(value.steerer) && typeof value.steerer.approve === 'boolean'
      ? { approve: value.steerer.approve, summary: text(value.steerer.summary) ?? '' }
      : undefined;
  const prUrls = Array.isArray(value.prUrls)
    ? value.prUrls.filter((url): url is string => typeof url === 'string')
    : undefined;
  return compact({
    status: value.status,
    task,
    phase: text(value.phase),
    usage: readUsage(value.usage),
    startedAt: timeValue(value.startedAt),
    updatedAt: timeValue(value.updatedAt),
    durationMs: finite(value.durationMs),
    prUrls,
    steerer,
    error: text(value.error),
  });
}

/** The event of a "trace" frame, or null when it is not an object. */
export function readTraceEvent(value: unknown): TraceEvent | null {
  if (!isObject(value)) return null;
  return compact({
    actor: text(value.actor),
    title: text(value.title) ?? '',
    body: text(value.body),
    tickId: idPart(value.tickId),
    seq: idPart(value.seq),
  });
}

/** An agent thread as the card draws it; events that are not objects are left out. */
export function readAgentThread(value: Json): AgentThread {
  const events = (Array.isArray(value.events) ? value.events : []).filter(isObject).map((event) =>
    compact({
      seq: finite(event.seq),
      actor: text(event.actor),
      type: text(event.type),
      content: event.content,
    }),
  );
  const summary = isObject(value.usageSummary)
    ? compact({ calls: finite(value.usageSummary.calls), costUsd: finite(value.usageSummary.costUsd) })
    : undefined;
  return compact({ events, seededIntent: text(value.seededIntent), usageSummary: summary });
}
