import type { TurnAuthStamp } from '../runs/types';

/**
 * An event's stamp is trusted only in its strict form: a plain, frozen object with exactly the two own
 * data fields, so nothing can pass itself off as the session through getters or a prototype.
 */
export function isStrictAuthStamp(value: unknown): value is TurnAuthStamp {
  if (typeof value !== 'object' || value === null || !Object.isFrozen(value)) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  if (prototype !== Object.prototype && prototype !== null) return false;
  const keys = Reflect.ownKeys(value);
  if (keys.length !== 2 || !keys.includes('generation') || !keys.includes('sessionIdentity')) return false;
  const generation = Object.getOwnPropertyDescriptor(value, 'generation');
  const identity = Object.getOwnPropertyDescriptor(value, 'sessionIdentity');
  if (!generation || !identity || !('value' in generation) || !('value' in identity)) return false;
  return (
    typeof generation.value === 'number' &&
    Number.isSafeInteger(generation.value) &&
    generation.value > 0 &&
    typeof identity.value === 'string' &&
    identity.value !== ''
  );
}
