import { memo } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import { CodeBlock } from './CodeBlock';
import { useCodeLanguagesArrived } from './codeColours';
import { codeRehypePlugins } from './markdownPipeline';
import type { OpenFence } from './markdownBlocks';

/** Finished lines are coloured in pieces of this many, each once; only the newest piece is redone. */
export const LINES_PER_PIECE = 32;

// A piece renders as the coloured spans of its code alone, inside the block's one <pre><code>.
const bare: Components = {
  pre: ({ children }) => <>{children}</>,
  code: ({ children }) => <>{children}</>,
};

const HighlightedLines = memo(function HighlightedLines({
  marker,
  language,
  code,
}: {
  marker: string;
  language: string;
  code: string;
}) {
  useCodeLanguagesArrived(marker);
  if (language === '') return <>{code}</>;
  return (
    <ReactMarkdown rehypePlugins={codeRehypePlugins} components={bare}>
      {`${marker}${language}\n${code}${marker}`}
    </ReactMarkdown>
  );
});

/**
 * A fenced code block still being written. Colouring the whole block again for every token costs more
 * the longer it gets; here a line is coloured once it has ended, and the line being written stays plain
 * until then. When the closing fence arrives the block is rendered like any other.
 */
export function StreamingCodeBlock({ fence }: { fence: OpenFence }) {
  const pieces: string[] = [];
  for (let start = 0; start < fence.lines.length; start += LINES_PER_PIECE) {
    pieces.push(`${fence.lines.slice(start, start + LINES_PER_PIECE).join('\n')}\n`);
  }
  return (
    <CodeBlock>
      <code className={fence.language ? `hljs language-${fence.language}` : undefined}>
        {pieces.map((code, index) => (
          <HighlightedLines key={index} marker={fence.marker} language={fence.language} code={code} />
        ))}
        {fence.tail}
      </code>
    </CodeBlock>
  );
}
