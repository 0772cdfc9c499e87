// Which tool steps start work that the view can follow, and the id of that work.

const WORK_TOOLS = new Set(['spawn_worker', 'run_pre_merge_check']);
const ID_KEYS = ['build_id', 'check_id'] as const;
const MAX_DEPTH = 3;
const QUOTED_ID = /"(?:build_id|check_id)"\s*:\s*"([^"]+)"/;

export interface BuildStep {
  data?: { tool?: { name?: string; resultPreview?: string } };
}

function searchValue(value: unknown, depth: number): string | null {
  if (value === null || typeof value !== 'object') return null;
  // Lists are searched too: their members are looked through like an object's.
  const members = new Map<string, unknown>(Object.entries(value));
  for (const key of ID_KEYS) {
    const found = members.get(key);
    if (typeof found === 'string' && found.trim() !== '') return found;
  }
  if (depth >= MAX_DEPTH) return null;
  for (const member of members.values()) {
    const found = searchValue(member, depth + 1);
    if (found !== null) return found;
  }
  return null;
}

export function extractBuildId(step: BuildStep): string | null {
  const tool = step.data?.tool;
  if (!tool || !WORK_TOOLS.has(tool.name ?? '') || !tool.resultPreview) return null;
  const preview = tool.resultPreview;
  try {
    const found = searchValue(JSON.parse(preview), 0);
    if (found !== null) return found;
  } catch {
    // Not JSON: fall back to the raw text below.
  }
  return QUOTED_ID.exec(preview)?.[1] ?? null;
}
