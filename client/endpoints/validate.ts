// Service answers enter the client through these guards: a list keeps the entries that have the
// fields the client reads and drops the rest, so one odd entry never reaches a view as a broken row.

export type Json = Record<string, unknown>;
export type Check = (value: unknown) => boolean;
export type Guard<T> = (value: unknown) => value is T;

export function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const isText = (value: unknown): value is string => typeof value === 'string';
export const isNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);
export const isBoolean = (value: unknown): value is boolean => typeof value === 'boolean';

/** Absent, null, or passing the check. */
export function optional(check: Check): Check {
  return (value) => value === undefined || value === null || check(value);
}

/** An object whose named fields pass their checks; other fields are kept as they come. */
export function shape<T>(fields: Record<string, Check>): Guard<T> {
  return (value): value is T =>
    isObject(value) && Object.entries(fields).every(([key, check]) => check(value[key]));
}

/** The entries of a list that pass the guard; an empty list when the value is not a list. */
export function listOf<T>(value: unknown, guard: Guard<T>): T[] {
  return Array.isArray(value) ? value.filter(guard) : [];
}

/** body[key] when it is an object, else an empty one. */
export function objectField(body: Json, key: string): Json {
  const value = body[key];
  return isObject(value) ? value : {};
}
