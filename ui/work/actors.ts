// Agents the work view knows draw in their own colour; any other actor shares one.
const KNOWN_ACTORS = new Set(['orchestrator', 'worker', 'steerer', 'memory', 'tavrin', 'system']);

export function actorClass(actor: string | undefined): string {
  const name = actor ?? 'system';
  return `actor-badge actor-${KNOWN_ACTORS.has(name) ? name : 'other'}`;
}
