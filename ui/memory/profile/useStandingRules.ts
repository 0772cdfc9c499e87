import { useCallback, useEffect, useRef, useState } from 'react';
import {
  acceptRule,
  addCorrection,
  dismissRule,
  fetchProfile,
  fetchRules,
  readProfile,
  readRulesSnapshot,
  removeCorrection,
  type MinedRule,
  type Profile,
  type RulesSnapshot,
} from '../../../client/endpoints/memory';
import { trimRule } from '../../../client/memory/rule-text';
import {
  shouldPollAgain,
  withAddedRule,
  withDecision,
  withoutEnforcedRule,
  type RuleDecision,
} from './standingRules';

export const POLL_INTERVAL_MS = 4000;
export const LOAD_FAILED = 'Could not load your memory.';

export interface StandingRules {
  profile: Profile | null;
  snapshot: RulesSnapshot | null;
  error: string | null;
  loading: boolean;
  decide(rule: MinedRule, decision: RuleDecision): void;
  add(text: string): void;
  remove(text: string): void;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/**
 * The dialog's memory: read on opening and again every few seconds while the service is still
 * working through the history. What was read stays while the dialog is closed, so a reopened dialog
 * shows it at once. Each change the user makes shows before the service answers; when the service
 * refuses it, one fresh read puts its truth back.
 */
export function useStandingRules(open: boolean): StandingRules {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [snapshot, setSnapshot] = useState<RulesSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // Bumped on every opening and closing: an answer from another opening is ignored.
  const opening = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isOpen = useRef(open);
  isOpen.current = open;

  const stopPolling = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const load = useCallback(async (): Promise<void> => {
    const mine = opening.current;
    let read: [Profile, RulesSnapshot];
    try {
      const [profileAnswer, rulesAnswer] = await Promise.all([fetchProfile(), fetchRules()]);
      read = [readProfile(profileAnswer), readRulesSnapshot(rulesAnswer)];
    } catch (failure) {
      if (mine === opening.current) setError(messageOf(failure, LOAD_FAILED));
      return;
    }
    if (mine !== opening.current) return;
    setProfile(read[0]);
    setSnapshot(read[1]);
    setError(null);
    stopPolling();
    if (isOpen.current && shouldPollAgain(read[0], read[1])) {
      timer.current = setTimeout(() => {
        timer.current = null;
        void load();
      }, POLL_INTERVAL_MS);
    }
  }, [stopPolling]);

  useEffect(() => {
    if (!open) return;
    const mine = ++opening.current;
    setLoading(true);
    void load().finally(() => {
      if (mine === opening.current) setLoading(false);
    });
    return () => {
      opening.current += 1;
      stopPolling();
      setLoading(false);
    };
  }, [open, load, stopPolling]);

  const reloadOnFailure = useCallback(
    (request: Promise<void>) => {
      request.catch(() => void load());
    },
    [load],
  );

  const decide = useCallback(
    (rule: MinedRule, decision: RuleDecision) => {
      setSnapshot((held) => (held ? withDecision(held, rule, decision) : held));
      reloadOnFailure(decision === 'enforce' ? acceptRule(rule.id) : dismissRule(rule.id));
    },
    [reloadOnFailure],
  );

  const add = useCallback(
    (typed: string) => {
      const text = trimRule(typed);
      if (text === '') return;
      setSnapshot((held) => (held ? withAddedRule(held, text) : held));
      reloadOnFailure(addCorrection(text));
    },
    [reloadOnFailure],
  );

  const remove = useCallback(
    (text: string) => {
      setSnapshot((held) => (held ? withoutEnforcedRule(held, text) : held));
      reloadOnFailure(removeCorrection(text));
    },
    [reloadOnFailure],
  );

  return { profile, snapshot, error, loading, decide, add, remove };
}
