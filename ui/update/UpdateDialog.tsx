import * as Dialog from '@radix-ui/react-dialog';
import { updateDialogContent, type UpdateDialogAction, type UpdateDialogState } from './updateDialogContent';
import './update.css';

interface UpdateDialogProps {
  state: UpdateDialogState | null;
  onAction(action: UpdateDialogAction): void;
}

/** The modal that the menu's "Check for Updates…" drives: checking, current, available, installing, error. */
export function UpdateDialog({ state, onAction }: UpdateDialogProps) {
  const content = state ? updateDialogContent(state) : null;
  const keepOpen = (event: Event) => {
    if (content && !content.dismissable) event.preventDefault();
  };
  return (
    <Dialog.Root
      open={content !== null}
      onOpenChange={(open) => {
        if (!open && content?.dismissable) onAction('close');
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog update-dialog"
          data-status={state?.status}
          onEscapeKeyDown={keepOpen}
          onPointerDownOutside={keepOpen}
          onInteractOutside={keepOpen}
        >
          <Dialog.Title className="dialog-title">{content?.title}</Dialog.Title>
          <Dialog.Description className="dialog-body">{content?.body}</Dialog.Description>
          {state?.status === 'installing' ? (
            <div
              className="update-progress"
              role="progressbar"
              aria-label="Download progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={state.progress ?? undefined}
            >
              <div
                className={
                  state.progress === null
                    ? 'update-progress-bar update-progress-unknown'
                    : 'update-progress-bar'
                }
                style={state.progress === null ? undefined : { width: `${state.progress}%` }}
              />
            </div>
          ) : null}
          {content && content.buttons.length > 0 ? (
            <div className="dialog-actions">
              {content.buttons.map((button) => (
                <button
                  key={button.label}
                  type="button"
                  className={button.primary ? 'button button-primary' : 'button button-secondary'}
                  onClick={() => onAction(button.action)}
                >
                  {button.label}
                </button>
              ))}
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
