import { useEffect, useState } from 'react';
import { completeSignIn } from '../../client/session/sign-in';
import { pageLocation } from '../../client/page';
import './sign-in.css';

// Once per page load, even when the page is set up twice (development double mounting).
let completion: Promise<unknown> | null = null;

/** Test-only: forget the completion of this page load. */
export function resetCallbackForTests(): void {
  completion = null;
}

interface CallbackPageProps {
  complete?: () => Promise<unknown>;
  replaceAddress?: (address: string) => void;
}

// Replace, not assign: the callback address must not stay in the history.
const replaceLocation = (address: string) => window.location.replace(address);

export function CallbackPage({
  complete = completeSignIn,
  replaceAddress = replaceLocation,
}: CallbackPageProps) {
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    completion ??= complete();
    completion.then(
      () => {
        if (live) replaceAddress(`${pageLocation().origin}/`);
      },
      (error: unknown) => {
        const message = error instanceof Error ? error.message : '';
        if (live) setFailure(message || 'Sign-in could not be completed.');
      },
    );
    return () => {
      live = false;
    };
  }, [complete, replaceAddress]);

  return (
    <main className="callback-page">
      <div className="callback-card" role="status" aria-live="polite">
        <div className="sign-in-logo">Tavrin</div>
        {failure === null ? (
          <p>Finishing sign-in…</p>
        ) : (
          <>
            <p role="alert">{failure}</p>
            <a href="/" className="button button-secondary">
              Back to sign in
            </a>
          </>
        )}
      </div>
    </main>
  );
}
