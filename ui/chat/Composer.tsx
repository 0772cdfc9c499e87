import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Tooltip } from '../common/Tooltip';
import { Ghost, SendHorizontal, Square } from '../common/icons';
import { readDraft, writeDraft } from './drafts';
import type { ModelInfo } from '../../client/endpoints/models';
import { ModelSelector } from './ModelSelector';
import './composer.css';

export const COMPOSER_MAX_HEIGHT_PX = 144;

interface ComposerProps {
  /** A result with preserveDraft means the message was declined without an error: its text comes back. */
  onSend: (text: string) => Promise<{ preserveDraft?: boolean } | void>;
  disabled: boolean;
  models: readonly ModelInfo[];
  selectedModelId: string;
  onModelSelect: (modelId: string) => void;
  anonymous: boolean;
  onAnonymousToggle?: (value: boolean) => void;
  /** Why the incognito switch cannot change now (shown as its tooltip); absent while it can. */
  anonymousLocked?: string;
  /** Why nothing can be sent yet (shown under the box); typing stays possible. */
  sendBlocked?: string;
  draftKey?: string;
  /** Given while a reply streams: the send button becomes a Stop button that calls it. */
  onStop?: () => void;
}

export function Composer({
  onSend,
  disabled,
  models,
  selectedModelId,
  onModelSelect,
  anonymous,
  onAnonymousToggle,
  anonymousLocked,
  sendBlocked,
  draftKey,
  onStop,
}: ComposerProps) {
  const [draft, setDraftState] = useState(() => readDraft(draftKey));
  const sending = useRef(false);
  const box = useRef<HTMLTextAreaElement>(null);

  const setDraft = useCallback(
    (text: string) => {
      setDraftState(text);
      writeDraft(draftKey, text);
    },
    [draftKey],
  );

  // A new chat's draft is kept under its conversation key until its first turn is saved; from then
  // on the conversation is found by its thread id, so the draft moves there with it.
  const storedUnder = useRef(draftKey);
  const latestDraft = useRef(draft);
  latestDraft.current = draft;
  useEffect(() => {
    const previous = storedUnder.current;
    storedUnder.current = draftKey;
    if (previous === draftKey) return;
    writeDraft(previous, '');
    writeDraft(draftKey, latestDraft.current);
  }, [draftKey]);

  // The box is locked while a reply streams, which takes the focus away; give it back afterwards
  // to a writer who was typing, so the conversation can go on from the keyboard.
  const hadFocus = useRef(false);
  useEffect(() => {
    if (disabled || !hadFocus.current) return;
    hadFocus.current = false;
    box.current?.focus();
  }, [disabled]);

  const fit = () => {
    const area = box.current;
    if (!area) return;
    area.style.height = 'auto';
    area.style.height = `${Math.min(area.scrollHeight, COMPOSER_MAX_HEIGHT_PX)}px`;
  };
  useLayoutEffect(fit, [draft]);

  // Text typed meanwhile is never overwritten.
  const restoreDraft = (text: string) => {
    if (latestDraft.current === '') setDraft(text);
  };

  const send = async () => {
    const text = draft.trim();
    if (text === '' || disabled || sendBlocked || sending.current) return;
    sending.current = true;
    hadFocus.current = document.activeElement === box.current;
    setDraft('');
    requestAnimationFrame(fit);
    try {
      const result = await onSend(text);
      if (result && result.preserveDraft) restoreDraft(text);
    } catch {
      // The failure itself shows in the message list; the text comes back for another go.
      restoreDraft(text);
    } finally {
      sending.current = false;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  const canSend = draft.trim() !== '' && !disabled && !sendBlocked;
  const anonymousLabel = anonymous ? 'Anonymous mode on — turn off' : 'Turn on anonymous mode';
  const anonymousTip =
    anonymousLocked ??
    (anonymous
      ? 'Anonymous mode on — this chat will not be saved'
      : 'Anonymous mode (incognito chat — nothing is saved)');

  return (
    <div className="composer-wrap">
      <div className={`composer${disabled ? ' composer-locked' : ''}`}>
        <textarea
          ref={box}
          className="composer-input"
          rows={1}
          placeholder="Reply..."
          aria-label="Message"
          aria-keyshortcuts="Enter"
          data-focus-home="primary"
          value={draft}
          disabled={disabled}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="composer-controls">
          {models.length > 0 ? (
            <ModelSelector
              models={models}
              selectedModelId={selectedModelId}
              onSelect={onModelSelect}
              disabled={disabled}
            />
          ) : null}
          {onAnonymousToggle ? (
            <Tooltip label={anonymousTip}>
              <button
                type="button"
                className={`icon-button incognito-switch${anonymous ? ' on' : ''}`}
                aria-label={anonymousLabel}
                aria-pressed={anonymous}
                // Locked stays focusable and hoverable, so the reason can be read.
                aria-disabled={anonymousLocked !== undefined || undefined}
                aria-description={anonymousLocked}
                disabled={disabled}
                onClick={() => {
                  if (anonymousLocked === undefined) onAnonymousToggle(!anonymous);
                }}
              >
                <Ghost size={16} aria-hidden="true" />
              </button>
            </Tooltip>
          ) : null}
          <span className="composer-spacer" />
          {onStop ? (
            <button
              type="button"
              className="send-button stop-button"
              aria-label="Stop response"
              aria-keyshortcuts="Escape"
              onClick={onStop}
            >
              <Square size={14} fill="currentColor" aria-hidden="true" />
            </button>
          ) : (
            <button
              type="button"
              className={`send-button${canSend ? ' ready' : ''}`}
              aria-label="Send message"
              disabled={!canSend}
              onClick={() => void send()}
            >
              <SendHorizontal size={16} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
      {sendBlocked ? (
        <p className="composer-hint" role="status">
          {sendBlocked}
        </p>
      ) : null}
      <p className="disclaimer">Tavrin can make mistakes. Please double-check responses.</p>
    </div>
  );
}
