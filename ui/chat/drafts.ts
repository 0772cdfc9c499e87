import { TabStore } from '../../client/stores';

// Unsent drafts live in the window's tab store: they survive a reload but not the window.
const draftKey = (key: string) => `chat-draft:${key}`;

export function readDraft(key: string | undefined): string {
  if (!key) return '';
  try {
    return TabStore.getItem(draftKey(key)) ?? '';
  } catch {
    return '';
  }
}

export function writeDraft(key: string | undefined, text: string): void {
  if (!key) return;
  try {
    if (text === '') TabStore.removeItem(draftKey(key));
    else TabStore.setItem(draftKey(key), text);
  } catch {
    // A blocked store keeps the draft in memory only.
  }
}
