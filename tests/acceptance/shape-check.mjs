// Shape checks for JSON answers, reporting every mismatch rather than stopping at the first.
// ---- shapes --------------------------------------------------------------------------------------
// A shape is a type name ("string", "integer", "number", "boolean", "object", "array", "any", "datetime",
// "safe"), the same name with "?" (absent or null allowed), an object of member shapes, a one-element
// array [item shape], or a function (value, path) that reports its own mismatches.
const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

/** What the walk found; `current` names the part of the walk under way. */
export const findings = { current: '', mismatches: [] };

export function report(path, text) {
  findings.mismatches.push(`${findings.current}: ${path} ${text}`);
}

export function typeOk(name, value) {
  switch (name) {
    case 'string':
      return typeof value === 'string';
    case 'integer':
      return Number.isInteger(value);
    case 'safe':
      return Number.isSafeInteger(value) && value >= 0;
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'boolean':
      return typeof value === 'boolean';
    case 'object':
      return value !== null && typeof value === 'object' && !Array.isArray(value);
    case 'array':
      return Array.isArray(value);
    case 'datetime':
      return typeof value === 'string' && RFC3339.test(value) && !Number.isNaN(Date.parse(value));
    case 'any':
      return value !== undefined;
    default:
      throw new Error(`unknown shape ${name}`);
  }
}

export function check(value, shape, path = 'body') {
  if (typeof shape === 'function') return shape(value, path);
  if (typeof shape === 'string') {
    const optional = shape.endsWith('?');
    const name = optional ? shape.slice(0, -1) : shape;
    if (optional && (value === undefined || value === null)) return;
    if (!typeOk(name, value)) report(path, `should be ${name}, is ${JSON.stringify(value)}`);
    return;
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) return report(path, `should be a list, is ${JSON.stringify(value)}`);
    value.forEach((item, i) => check(item, shape[0], `${path}[${i}]`));
    return;
  }
  if (!typeOk('object', value)) return report(path, `should be an object, is ${JSON.stringify(value)}`);
  for (const [key, member] of Object.entries(shape)) check(value[key], member, `${path}.${key}`);
}

export const oneOf =
  (...allowed) =>
  (value, path) => {
    if (!allowed.includes(value))
      report(path, `should be one of ${allowed.join(', ')}, is ${JSON.stringify(value)}`);
  };
export const exactly = (expected) => (value, path) => {
  if (value !== expected) report(path, `should be ${JSON.stringify(expected)}, is ${JSON.stringify(value)}`);
};
export const nonEmpty = (value, path) => {
  if (typeof value !== 'string' || value === '')
    report(path, `should be non-empty text, is ${JSON.stringify(value)}`);
};
/** Exactly these keys (those marked with a trailing "?" in `optional` may be absent). */
export const exactKeys =
  (required, optional = []) =>
  (value, path) => {
    if (!typeOk('object', value)) return report(path, 'should be an object');
    for (const key of required) if (!(key in value)) report(path, `lacks ${key}`);
    for (const key of Object.keys(value))
      if (!required.includes(key) && !optional.includes(key)) report(path, `has unexpected key ${key}`);
  };
export const all =
  (...shapes) =>
  (value, path) => {
    for (const shape of shapes) check(value, shape, path);
  };
