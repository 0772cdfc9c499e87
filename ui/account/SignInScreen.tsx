import { useRef, useState } from 'react';
import { invoke } from '../../client/host';
import { DESKTOP_REDIRECT_URI, signIn as startSignIn, type ScreenHint } from '../../client/session/sign-in';
import { isBrowserMode } from '../../client/transport';
import { pageLocation } from '../../client/page';
import { signInErrorText } from './signInErrorText';
import './sign-in.css';

interface SignInScreenProps {
  /** Runs once the sign-in itself is done; fails when no session resulted. */
  onSignedIn: () => Promise<void>;
  signIn?: (hint: ScreenHint) => Promise<unknown>;
  /** Ends the desktop sign-in's wait for the browser; the waiting sign-in then fails. */
  cancelSignIn?: () => Promise<unknown>;
}

const cancelCapture = () => invoke<null>('cancel_oauth_capture');

function redirectAddress(): string {
  return isBrowserMode() ? `${pageLocation().origin}/callback` : DESKTOP_REDIRECT_URI;
}

export function SignInScreen({
  onSignedIn,
  signIn = startSignIn,
  cancelSignIn = cancelCapture,
}: SignInScreenProps) {
  const [hint, setHint] = useState<ScreenHint | null>(null);
  const [error, setError] = useState('');
  // A cancelled attempt's failure is the cancel itself, not something to show.
  const attempt = useRef(0);

  const start = async (next: ScreenHint) => {
    const mine = ++attempt.current;
    setHint(next);
    setError('');
    try {
      await signIn(next);
      await onSignedIn();
    } catch (failure) {
      if (attempt.current === mine) setError(signInErrorText(failure, redirectAddress()));
    } finally {
      // A screen still shown after the sign-in ended must be ready for another try.
      if (attempt.current === mine) setHint(null);
    }
  };

  const cancel = () => {
    attempt.current += 1;
    setHint(null);
    void cancelSignIn().catch(() => undefined);
  };

  const busy = hint !== null;
  return (
    <main className="sign-in-screen">
      <div className="drag-strip" data-window-drag="" />
      <div className="sign-in-card">
        <div className="sign-in-logo">Tavrin</div>
        <h1 className="sign-in-title">Your agents, held to the rules you've already taught them.</h1>
        <p className="sign-in-text">
          Tavrin mines the rules you keep re-teaching your agents and enforces them on every run — on any
          model. Sign up to start — no download required.
        </p>
        <div className="sign-in-actions">
          <button
            type="button"
            className="button button-primary button-wide"
            disabled={busy}
            onClick={() => void start('sign-up')}
          >
            {hint === 'sign-up' ? 'Opening…' : 'Sign up'}
          </button>
          <button
            type="button"
            className="button button-secondary button-wide"
            disabled={busy}
            onClick={() => void start('sign-in')}
          >
            {hint === 'sign-in' ? 'Opening…' : 'Sign in'}
          </button>
        </div>
        {busy && !isBrowserMode() ? (
          <div className="sign-in-waiting">
            <p role="status">Finish signing in in your browser.</p>
            <button type="button" className="link-button" onClick={cancel}>
              Cancel
            </button>
          </div>
        ) : null}
        {error ? (
          <p className="sign-in-error" role="alert">
            {error}
          </p>
        ) : null}
        {isBrowserMode() ? (
          <p className="sign-in-note">
            Full power — live local sync and device management — lives in the desktop app. You can grab it any
            time after signing in.
          </p>
        ) : null}
        <p className="sign-in-legal">
          By continuing you agree to our{' '}
          <a href="/terms.html" target="_blank" rel="noreferrer">
            Terms
          </a>{' '}
          and{' '}
          <a href="/privacy.html" target="_blank" rel="noreferrer">
            Privacy Policy
          </a>
          .
        </p>
      </div>
    </main>
  );
}
