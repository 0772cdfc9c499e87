import { conversationMarkdown, exportFileName } from '../../client/conversation/markdown-export';
import type { ChatMessage } from '../../client/conversation/types';
import { isHosted, saveFileThroughHost } from '../../client/host/index';

export type ExportOutcome = 'saved' | 'cancelled' | 'downloaded';

/** Hands the text to the browser as a download of the given name. */
function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own copy once it started.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/**
 * Takes a conversation out as Markdown: in the window through the system's save dialog, in a browser
 * as a download. Rejects with the host's text when the file could not be written.
 */
export async function exportConversation(
  title: string,
  messages: readonly ChatMessage[],
  now: Date = new Date(),
): Promise<ExportOutcome> {
  const markdown = conversationMarkdown({ title, messages, exportedAt: now });
  const name = exportFileName(title);
  if (isHosted()) return (await saveFileThroughHost(name, markdown)) ? 'saved' : 'cancelled';
  download(name, markdown);
  return 'downloaded';
}
