import { useEffect, useRef, useState } from 'react';
import { copyText } from '../common/clipboard';
import { Check, Copy } from '../common/icons';

/** How long the button reads "Copied" after a successful copy. */
export const COPIED_FOR_MS = 1500;

interface CopyButtonProps {
  /** Read at the press, so the newest text is copied. */
  text: () => string;
  label: string;
  className?: string;
  copy?: (text: string) => Promise<boolean>;
}

/** A button that copies text and says "Copied" for a moment; the change is announced politely. */
export function CopyButton({ text, label, className, copy = copyText }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const onClick = async () => {
    if (!(await copy(text()))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
  };

  return (
    <button type="button" className={`copy-button ${className ?? ''}`} onClick={() => void onClick()}>
      {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
      <span aria-live="polite">{copied ? 'Copied' : label}</span>
    </button>
  );
}
