import { invoke } from './bridge';

/**
 * Opens an http, https or mailto address with the system's default handler. Rejects for any other
 * kind of address, or when no handler could be started.
 */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>('opener:open', { url });
}
