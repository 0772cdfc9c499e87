import { useEffect, useState } from 'react';
import { fetchProfile, readProfile, type Profile } from '../../client/endpoints/memory';
import { detectPlatform } from '../../client/platform';
import { isHosted } from '../../client/transport';
import {
  nothingArrived,
  progressFigures,
  progressPercent,
  revealButton,
  sourceChips,
  waitingLine,
} from './importProgress';

export const PROFILE_POLL_MS = 3000;

interface ImportProgressScreenProps {
  onReveal(): void;
  onContinue(): void;
}

/** Follows the service while it builds the memory; polling goes on after it is ready, until the screen is left. */
export function ImportProgressScreen({ onReveal, onContinue }: ImportProgressScreenProps) {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [seconds, setSeconds] = useState(0);

  useEffect(() => {
    let live = true;
    const read = () =>
      void fetchProfile().then(
        (answer) => {
          if (live) setProfile(readProfile(answer));
        },
        () => undefined,
      );
    read();
    const poll = setInterval(read, PROFILE_POLL_MS);
    const clock = setInterval(() => setSeconds((counted) => counted + 1), 1000);
    return () => {
      live = false;
      clearInterval(poll);
      clearInterval(clock);
    };
  }, []);

  const figures = progressFigures(profile);
  const percent = progressPercent(figures);
  const arrivedNothing = nothingArrived(figures, seconds);
  const chips = sourceChips(profile);
  const reveal = revealButton(figures);
  return (
    <section className="onboarding-step">
      <h1 className="onboarding-title" tabIndex={-1}>
        {figures.ready ? 'Your memory is ready' : 'Reading your history…'}
      </h1>
      <p className="onboarding-text">
        {figures.ready
          ? 'We distilled your past work into memory. Here’s the start of what we found.'
          : 'We’re distilling your sessions into memory. This continues in the background — you don’t have to wait here.'}
      </p>
      <div
        className={figures.ready ? 'progress-track progress-done' : 'progress-track'}
        role="progressbar"
        aria-label="Memory progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="progress-fill" style={{ width: `${percent}%` }} />
      </div>
      <dl className="progress-figures">
        <Figure value={figures.sessions} label="sessions found" />
        <Figure value={figures.distilled} label="distilled" />
        <Figure value={figures.concepts} label="concepts" />
      </dl>
      {chips.length > 0 ? (
        <ul className="source-chips">
          {chips.map((chip) => (
            <li key={chip} className="source-chip">
              {chip}
            </li>
          ))}
        </ul>
      ) : (
        <p className="progress-waiting">
          {waitingLine(arrivedNothing, isHosted(), seconds, detectPlatform())}
        </p>
      )}
      <div className="onboarding-actions">
        {arrivedNothing ? (
          <button type="button" className="button button-primary" onClick={onContinue}>
            Continue to Tavrin →
          </button>
        ) : (
          <button
            type="button"
            className="button button-primary"
            disabled={reveal.disabled}
            onClick={onReveal}
          >
            {reveal.label}
          </button>
        )}
      </div>
      {!arrivedNothing && reveal.stillDistilling ? (
        <p className="progress-note">Still distilling — new patterns will keep appearing as it finishes.</p>
      ) : null}
    </section>
  );
}

function Figure({ value, label }: { value: number; label: string }) {
  return (
    <div className="progress-figure">
      <dt className="progress-figure-label">{label}</dt>
      <dd className="progress-figure-value">{value.toLocaleString()}</dd>
    </div>
  );
}
