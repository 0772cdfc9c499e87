// Names of the usage periods and of the service's usage keys.

export type UsagePeriodKey = 'today' | '7d' | '30d' | '12m' | 'all';

export const USAGE_PERIODS: readonly { key: UsagePeriodKey; label: string }[] = [
  { key: 'today', label: 'Today' },
  { key: '7d', label: '7 days' },
  { key: '30d', label: '30 days' },
  { key: '12m', label: '12 months' },
  { key: 'all', label: 'All time' },
];

export const INITIAL_PERIOD: UsagePeriodKey = '30d';

export function periodLabel(key: UsagePeriodKey): string {
  return USAGE_PERIODS.find((period) => period.key === key)?.label ?? key;
}

const LABELS: Readonly<Record<string, string>> = {
  interactive: 'Interactive chat and consults',
  history_uploads: 'Historical export uploads',
  device_sync: 'Device sync — new sessions',
  conversation_updates: 'Reprocessed conversation updates',
  captured_conversations: 'App conversations captured into memory',
  unattributed_ingest: 'Earlier ingest — attribution unavailable',
  unattributed: 'No conversation source',
  chat: 'Chat responses',
  consult: 'Memory consults',
  digest: 'Conversation digests',
  entities: 'Entity extraction',
  rules: 'Standing-rule mining',
  embedding: 'Digest embeddings',
  search_embedding: 'Search-query embeddings',
};

/** The reader's name for a workload, operation or source key; unknown keys are spelled out. */
export function usageLabel(key: string): string {
  const label = Object.hasOwn(LABELS, key) ? LABELS[key] : undefined;
  return label ?? key.replaceAll('_', ' ');
}
