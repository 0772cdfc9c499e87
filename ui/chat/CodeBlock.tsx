import { useRef, type ComponentPropsWithoutRef } from 'react';
import { CopyButton } from './CopyButton';

/** The code of a block as written: the renderer's closing line break is not part of it. */
export function codeOf(pre: HTMLElement | null): string {
  return (pre?.textContent ?? '').replace(/\n$/, '');
}

/** A fenced code block with its "Copy" button. */
export function CodeBlock({ children, ...rest }: ComponentPropsWithoutRef<'pre'>) {
  const pre = useRef<HTMLPreElement>(null);
  return (
    <div className="code-block">
      <pre ref={pre} {...rest}>
        {children}
      </pre>
      <CopyButton label="Copy" className="code-copy" text={() => codeOf(pre.current)} />
    </div>
  );
}
