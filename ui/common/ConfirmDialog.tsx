import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import './overlays.css';

export interface ConfirmRequest {
  title: string;
  body?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

export type Confirm = (request: ConfirmRequest) => Promise<boolean>;

interface Pending {
  request: ConfirmRequest;
  answer: (value: boolean) => void;
  /** What had the focus when the question was asked. */
  returnTo: Element | null;
}

/**
 * Where the focus goes when the question closes: back where it was when that control is still there
 * (a menu that asked has closed by then), else the page's home control, the composer before the list.
 */
export function focusAfterQuestion(returnTo: Element | null): HTMLElement | null {
  const usable = (element: Element | null): element is HTMLElement =>
    element instanceof HTMLElement &&
    element.isConnected &&
    element !== document.body &&
    !element.closest('[role="menu"], [hidden], [inert]') &&
    !(element as HTMLButtonElement).disabled;
  if (usable(returnTo)) return returnTo;
  const homes = [
    ...document.querySelectorAll('[data-focus-home="primary"]'),
    ...document.querySelectorAll('[data-focus-home="secondary"]'),
  ];
  return homes.find(usable) ?? null;
}

const ConfirmContext = createContext<Confirm | null>(null);
const DismissContext = createContext<() => void>(() => undefined);

/** The page-wide host of the yes/no question. Exactly one request is on screen at a time. */
export function ConfirmDialogHost({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);

  const settle = useCallback((value: boolean) => {
    const shown = current.current;
    current.current = null;
    setPending(null);
    shown?.answer(value);
  }, []);

  const confirm = useCallback<Confirm>(
    (request) =>
      new Promise<boolean>((resolve) => {
        // A new question replaces the one on screen; the replaced one reads as a "no".
        const replaced = current.current;
        const next = { request, answer: resolve, returnTo: replaced?.returnTo ?? document.activeElement };
        current.current = next;
        setPending(next);
        replaced?.answer(false);
      }),
    [],
  );

  const dismiss = useCallback(() => settle(false), [settle]);

  const request = pending?.request;
  const returnTo = useRef<Element | null>(null);
  if (pending) returnTo.current = pending.returnTo;
  return (
    <ConfirmContext.Provider value={confirm}>
      <DismissContext.Provider value={dismiss}>{children}</DismissContext.Provider>
      <AlertDialog.Root
        open={pending !== null}
        onOpenChange={(open) => {
          if (!open) settle(false);
        }}
      >
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="dialog-overlay" />
          <AlertDialog.Content
            className="dialog confirm-dialog"
            {...(request?.body ? {} : { 'aria-describedby': undefined })}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              // Decided once the answer has had its effect (a deleted row gone, a new chat shown).
              const target = returnTo.current;
              setTimeout(() => {
                const active = document.activeElement;
                if (active === null || active === document.body) focusAfterQuestion(target)?.focus();
              }, 0);
            }}
          >
            <AlertDialog.Title className="dialog-title">{request?.title}</AlertDialog.Title>
            {request?.body ? (
              <AlertDialog.Description className="dialog-body">{request.body}</AlertDialog.Description>
            ) : null}
            <div className="dialog-actions">
              <AlertDialog.Cancel className="button button-secondary">
                {request?.cancelLabel ?? 'Cancel'}
              </AlertDialog.Cancel>
              <AlertDialog.Action
                className={request?.danger ? 'button button-danger' : 'button button-primary'}
                onClick={(event) => {
                  event.preventDefault();
                  settle(true);
                }}
              >
                {request?.confirmLabel ?? 'Confirm'}
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </ConfirmContext.Provider>
  );
}

/** Closes the question on screen, if any, as a "no" (for example when the session ends under it). */
export function useDismissConfirm(): () => void {
  return useContext(DismissContext);
}

/** Ask the page-wide dialog; answers false when no host is mounted. */
export function useConfirm(): Confirm {
  const confirm = useContext(ConfirmContext);
  return useMemo(() => confirm ?? (() => Promise.resolve(false)), [confirm]);
}
