import { buildSettings } from '../../client/config';
import { outsideAddress } from '../../client/platform';

export type ExportSourceKey = 'chatgpt' | 'claude';

/** The dialog's sources, in the order they are offered; the first is chosen at the start. */
export const DIALOG_SOURCES: readonly { key: ExportSourceKey; label: string }[] = [
  { key: 'chatgpt', label: 'ChatGPT' },
  { key: 'claude', label: 'Claude' },
];

/** The label of a source the service names, or the key itself when it is not one we offer. */
export function sourceLabel(key: string): string {
  return DIALOG_SOURCES.find((source) => source.key === key)?.label ?? key;
}

export interface CardSource {
  label: string;
  /** Where the user asks for the export; null when the build names no address. */
  openAddress: string | null;
  steps: string;
  eta: string;
  speed: string;
  fast: boolean;
}

export const CARD_SOURCES: Readonly<Record<ExportSourceKey, CardSource>> = {
  claude: {
    label: 'Claude',
    openAddress: outsideAddress(buildSettings.exportPages.claude),
    steps: 'Settings → Privacy → Export data',
    eta: 'emailed to you — usually within minutes',
    speed: 'minutes',
    fast: true,
  },
  chatgpt: {
    label: 'ChatGPT',
    openAddress: outsideAddress(buildSettings.exportPages.chatgpt),
    steps: 'Settings → Data controls → Export data',
    eta: 'emailed when ready — often within a couple of hours, up to ~48h',
    speed: 'up to ~48h',
    fast: false,
  },
};

export const EXPORT_ACCEPT = '.zip,.json,application/zip,application/json';
