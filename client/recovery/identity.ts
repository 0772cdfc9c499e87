export interface SubmissionIdentity {
  submissionId: string;
  idempotencyKey: string;
}

function freshId(random: () => number): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto);
  // Platforms without a UUID generator: time plus the digits of a random fraction.
  return `${Date.now()}-${random().toString(16).slice(2)}`;
}

/** A new submission id and idempotency key; the key is reused by every retry of the turn. */
export function newSubmissionIdentity(random: () => number = Math.random): SubmissionIdentity {
  return { submissionId: freshId(random), idempotencyKey: freshId(random) };
}
