import { useEffect, useState } from 'react';
import { fetchRules } from '../../client/endpoints/memory';

function countRules(answer: unknown): number | null {
  const rules = (answer as { rules?: unknown } | null)?.rules;
  return Array.isArray(rules) ? rules.length : null;
}

/**
 * The suggested-rules badge: read once a session is ready and again each time the standing rules
 * panel closes; 0 without a session. A failed read keeps the last count.
 */
export function useRuleCount(ready: boolean, rulesPanelOpen: boolean): number {
  const [count, setCount] = useState(0);

  useEffect(() => {
    if (!ready) setCount(0);
  }, [ready]);

  useEffect(() => {
    if (!ready || rulesPanelOpen) return;
    let live = true;
    fetchRules().then(
      (answer) => {
        const counted = countRules(answer);
        if (live && counted !== null) setCount(counted);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ready, rulesPanelOpen]);

  return count;
}
