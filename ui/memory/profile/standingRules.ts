// The standing rules dialog's rules as plain functions over the service's records: what to call a
// source, which view to show, when to read again, and the optimistic changes the user's actions make.
import type {
  EnforcedRule,
  MinedRule,
  Profile,
  ProfileStats,
  RulesSnapshot,
} from '../../../client/endpoints/memory';

const SOURCE_LABELS: Record<string, string> = {
  chatgpt: 'ChatGPT',
  claude: 'Claude',
  claude_code: 'Claude Code',
  codex: 'Codex',
  wispr: 'Wispr Flow',
  cli: 'the CLI',
  desktop: 'the desktop app',
};

export const ADDED_BY_YOU = 'added by you';

/** A source key as the user reads it; a key the app does not know is shown as it is. */
export function sourceLabel(key: string): string {
  return (Object.hasOwn(SOURCE_LABELS, key) ? SOURCE_LABELS[key] : undefined) ?? key;
}

/** Where the sessions came from, in the service's order: "Claude Code, Codex & ChatGPT". */
export function sourcePhrase(sources: ProfileStats['sources']): string {
  const labels = sources.map((entry) => sourceLabel(entry.source));
  if (labels.length === 0) return 'your history';
  const last = labels.pop();
  return labels.length === 0 ? `${last}` : `${labels.join(', ')} & ${last}`;
}

/** Digit grouping of the user's locale. */
export function grouped(value: number): string {
  return value.toLocaleString();
}

export const sessionWord = (count: number): string => (count === 1 ? 'session' : 'sessions');

export interface TextPiece {
  text: string;
  bold?: boolean;
}

/** The ready view's opening paragraph, in pieces so the figures and the promise can stand out. */
export function ledePieces(stats: ProfileStats): TextPiece[] {
  const n = stats.conversations;
  return [
    { text: 'From ' },
    { text: grouped(n), bold: true },
    { text: ` ${sessionWord(n)} across ${sourcePhrase(stats.sources)}` },
    { text: ', here are the rules you keep giving your agents. Accept the ones you want ' },
    { text: 'enforced on every run', bold: true },
    { text: ' — on any model.' },
  ];
}

export type RulesView = 'nothing' | 'mining' | 'ready';

/**
 * No sessions outranks everything; mining outranks a ready memory, unless rules are confirmed already:
 * those are shown while the rest is still read (an early look shows what the service has).
 */
export function rulesView(profile: Profile, snapshot: RulesSnapshot): RulesView {
  if (profile.stats.conversations === 0) return 'nothing';
  return snapshot.mining && snapshot.rules.length === 0 ? 'mining' : 'ready';
}

/** Read again while the service is still working on sessions it has; stop once there is nothing to wait for. */
export function shouldPollAgain(profile: Profile, snapshot: RulesSnapshot): boolean {
  return profile.stats.conversations > 0 && (snapshot.mining || !profile.ready);
}

export function miningPercent(stats: ProfileStats): number {
  if (stats.conversations <= 0) return 0;
  return Math.round((stats.digested / stats.conversations) * 100);
}

export type RuleDecision = 'enforce' | 'dismiss';

/** The rule leaves both lists at once; an enforced one joins the enforced list with its reason. */
export function withDecision(
  snapshot: RulesSnapshot,
  rule: MinedRule,
  decision: RuleDecision,
): RulesSnapshot {
  const others = (list: MinedRule[]) => list.filter((entry) => entry.id !== rule.id);
  const enforced: EnforcedRule[] =
    decision === 'enforce'
      ? [
          ...snapshot.enforced,
          rule.reason === undefined ? { rule: rule.rule } : { rule: rule.rule, reason: rule.reason },
        ]
      : snapshot.enforced;
  return { ...snapshot, rules: others(snapshot.rules), emerging: others(snapshot.emerging), enforced };
}

export function withAddedRule(snapshot: RulesSnapshot, text: string): RulesSnapshot {
  return { ...snapshot, enforced: [...snapshot.enforced, { rule: text, source: ADDED_BY_YOU }] };
}

/** Every entry with that text goes, as the service removes them all. */
export function withoutEnforcedRule(snapshot: RulesSnapshot, text: string): RulesSnapshot {
  return { ...snapshot, enforced: snapshot.enforced.filter((entry) => entry.rule !== text) };
}
