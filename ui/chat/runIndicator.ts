// Run states the Recents list marks, with their labels and colours. Other states are kept by the
// layout but draw no dot.
const RUN_INDICATORS: Readonly<Record<string, { label: string; tone: 'accent' | 'amber' }>> = {
  queued: { label: 'Queued', tone: 'accent' },
  running: { label: 'Working', tone: 'accent' },
  waiting_for_device: { label: 'Waiting for device', tone: 'amber' },
  waiting_for_approval: { label: 'Needs approval', tone: 'amber' },
  waiting_for_input: { label: 'Needs input', tone: 'amber' },
  paused: { label: 'Needs attention', tone: 'amber' },
};

export function runIndicator(state: string | undefined): { label: string; tone: 'accent' | 'amber' } | null {
  if (!state || !Object.hasOwn(RUN_INDICATORS, state)) return null;
  return RUN_INDICATORS[state] ?? null;
}
