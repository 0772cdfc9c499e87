import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { FeedbackUnavailableError } from '../../client/errors';
import { isTransportFailure } from '../../client/failure';
import { sendFeedback } from '../../client/endpoints/feedback';
import { CircleCheck, Clock, LoaderCircle, MessageSquarePlus } from '../common/icons';
import '../common/overlays.css';
import './feedback.css';

export type FeedbackKind = 'bug' | 'feature' | 'other';
export type FeedbackPhase = 'idle' | 'sending' | 'done' | 'unavailable' | 'error';

export const FEEDBACK_KINDS: readonly { kind: FeedbackKind; label: string; placeholder: string }[] = [
  { kind: 'bug', label: 'Bug', placeholder: 'What went wrong? What did you expect to happen?' },
  { kind: 'feature', label: 'Feature request', placeholder: 'What would you like Tavrin to do?' },
  { kind: 'other', label: 'Other', placeholder: 'What’s on your mind?' },
];

export const FEEDBACK_MAX_LENGTH = 5000;
export const FEEDBACK_FALLBACK_ERROR = 'Could not send feedback. Please try again.';
export const FEEDBACK_OFFLINE_ERROR =
  "Your feedback wasn't sent: Tavrin can't reach its service. Check your internet connection, then send it again — what you wrote is kept.";
/** The dialog's closing animation has ended by then, so the reset is never seen. */
export const FEEDBACK_RESET_MS = 200;

interface FeedbackDialogProps {
  open: boolean;
  onClose: () => void;
  send?: (message: string, kind: FeedbackKind) => Promise<unknown>;
}

export function FeedbackDialog({ open, onClose, send = sendFeedback }: FeedbackDialogProps) {
  const [phase, setPhase] = useState<FeedbackPhase>('idle');
  const [kind, setKind] = useState<FeedbackKind>('feature');
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    },
    [],
  );

  const sending = phase === 'sending';
  const trimmed = text.trim();
  const placeholder = FEEDBACK_KINDS.find((entry) => entry.kind === kind)?.placeholder ?? '';

  const submit = async () => {
    if (trimmed === '' || sending) return;
    setPhase('sending');
    setError('');
    try {
      await send(trimmed, kind);
      setPhase('done');
    } catch (failure) {
      if (failure instanceof FeedbackUnavailableError) {
        setPhase('unavailable');
        return;
      }
      // The browser's own words for a lost connection ("Failed to fetch") tell the user nothing.
      const message = isTransportFailure(failure)
        ? FEEDBACK_OFFLINE_ERROR
        : failure instanceof Error
          ? failure.message
          : '';
      setError(message !== '' ? message : FEEDBACK_FALLBACK_ERROR);
      setPhase('error');
    }
  };

  // Closing does not stop a send under way: whatever it ends in is what the next opening shows.
  const close = () => {
    onClose();
    if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => {
      resetTimer.current = null;
      setPhase('idle');
      setText('');
      setError('');
    }, FEEDBACK_RESET_MS);
  };

  const keepOpen = (event: Event) => event.preventDefault();

  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog feedback-dialog"
          aria-label="Send feedback"
          aria-describedby={undefined}
          onEscapeKeyDown={keepOpen}
          onPointerDownOutside={keepOpen}
          onInteractOutside={keepOpen}
        >
          <header className="feedback-header">
            <MessageSquarePlus size={18} aria-hidden="true" />
            <Dialog.Title className="dialog-title feedback-title">Send feedback</Dialog.Title>
            <button type="button" className="icon-button" aria-label="Close" onClick={close}>
              ✕
            </button>
          </header>
          {phase === 'done' ? (
            <div className="feedback-outcome">
              <CircleCheck className="feedback-outcome-icon feedback-done" size={28} aria-hidden="true" />
              <p className="feedback-outcome-title">Thanks — we got it.</p>
              <p className="feedback-outcome-text">Your feedback went straight to the team.</p>
            </div>
          ) : phase === 'unavailable' ? (
            <div className="feedback-outcome">
              <Clock className="feedback-outcome-icon feedback-waiting" size={28} aria-hidden="true" />
              <p className="feedback-outcome-title">Feedback isn’t wired up just yet.</p>
              <p className="feedback-outcome-text">
                We’re still hooking up the feedback pipeline — it’ll be live shortly. Thanks for wanting to
                tell us; please try again soon.
              </p>
            </div>
          ) : (
            <form
              className="feedback-form"
              onSubmit={(event) => {
                event.preventDefault();
                void submit();
              }}
            >
              <p className="feedback-hint">
                Bugs, ideas, gripes — it all goes straight to the team. Tell us what would make Tavrin better.
              </p>
              <div className="feedback-kinds" role="radiogroup" aria-label="Feedback type">
                {FEEDBACK_KINDS.map((entry) => (
                  <label
                    key={entry.kind}
                    className={`feedback-kind${kind === entry.kind ? ' feedback-kind-on' : ''}`}
                  >
                    <input
                      type="radio"
                      name="feedback-kind"
                      value={entry.kind}
                      checked={kind === entry.kind}
                      disabled={sending}
                      onChange={() => setKind(entry.kind)}
                    />
                    {entry.label}
                  </label>
                ))}
              </div>
              <textarea
                className="feedback-text"
                rows={5}
                maxLength={FEEDBACK_MAX_LENGTH}
                aria-label="Your feedback"
                placeholder={placeholder}
                value={text}
                disabled={sending}
                onChange={(event) => setText(event.target.value.slice(0, FEEDBACK_MAX_LENGTH))}
              />
              {error !== '' ? (
                <p className="feedback-error" role="alert">
                  {error}
                </p>
              ) : null}
              <div className="dialog-actions">
                <button type="button" className="button button-secondary" disabled={sending} onClick={close}>
                  Cancel
                </button>
                <button type="submit" className="button button-primary" disabled={sending || trimmed === ''}>
                  {sending ? (
                    <>
                      <LoaderCircle className="spin" size={14} aria-hidden="true" />
                      Sending…
                    </>
                  ) : (
                    'Send feedback'
                  )}
                </button>
              </div>
            </form>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
