// How the work view writes durations, usage, thread entries and pull request links.
import { isObject } from '../endpoints/validate';
import { formatTokenCount } from '../formats';
import type { WorkStatus, WorkUsage } from './types';

export function formatElapsed(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '';
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function formatWorkUsage(usage: WorkUsage): string {
  const parts = [`${formatTokenCount(usage.input ?? 0)} in`, `${formatTokenCount(usage.output ?? 0)} out`];
  if ((usage.cacheRead ?? 0) > 0 || (usage.cacheWrite ?? 0) > 0) {
    parts.push(`${formatTokenCount(usage.cacheRead ?? 0)} cached`);
  }
  return parts.join(' · ');
}

const THREAD_CONTENT_LIMIT = 600;

function contentText(content: unknown): string {
  if (content === undefined || content === null) return '';
  if (typeof content === 'string') return content;
  if (typeof content !== 'object') return String(content);
  if (!isObject(content)) return JSON.stringify(content) ?? '';
  const record = content;
  if (typeof record.text === 'string') return record.text;
  if (typeof record.message === 'string') return record.message;
  if (typeof record.content === 'string') return record.content;
  if (Array.isArray(record.content)) {
    return record.content
      .map((item: unknown) => {
        if (typeof item === 'string') return item;
        if (isObject(item) && typeof item.text === 'string') return item.text;
        return JSON.stringify(item) ?? '';
      })
      .join(' ');
  }
  return JSON.stringify(content) ?? '';
}

/** One agent thread entry as a single line of at most 600 characters. */
export function formatThreadContent(content: unknown): string {
  const line = contentText(content).replace(/\s+/g, ' ').trim();
  // Counted in code points so that a cut never splits a character in two.
  const characters = Array.from(line);
  if (characters.length <= THREAD_CONTENT_LIMIT) return line;
  return `${characters.slice(0, THREAD_CONTENT_LIMIT - 1).join('')}…`;
}

const GITHUB_PULL = /github\.com\/([^/\s?#]+)\/([^/\s?#]+)\/pull\/(\d+)/;

export function formatPullRequestLabel(address: string): string {
  const pull = GITHUB_PULL.exec(address);
  if (pull) return `${pull[1]}/${pull[2]}#${pull[3]}`;
  try {
    const url = new URL(address);
    return `${url.hostname}${url.pathname}`;
  } catch {
    return address;
  }
}

/** A time field as milliseconds, or null when it is neither a number nor a parseable date-time. */
function readTime(value: string | number | undefined): number | null {
  if (value === undefined) return null;
  const ms = typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/**
 * The header's elapsed time: counted live from the work's start (or from when the stream opened)
 * while the work is followed live, else the finished work's own duration.
 */
export function elapsedText(
  status: WorkStatus | null,
  live: boolean,
  now: number,
  connectedAt: number,
): string {
  if (!status) return '';
  if (live) return formatElapsed(now - (readTime(status.startedAt) ?? connectedAt));
  if (status.durationMs !== undefined) return formatElapsed(status.durationMs);
  const started = readTime(status.startedAt);
  const updated = readTime(status.updatedAt);
  return started !== null && updated !== null ? formatElapsed(updated - started) : '';
}

/** The header's "last confirmed" time: hours, then minutes and seconds with two digits. */
export function formatConfirmedTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, {
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
  });
}
