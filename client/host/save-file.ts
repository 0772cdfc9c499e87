import { isObject } from '../endpoints/validate';
import { invoke } from './bridge';

/**
 * Offers a file to save in the system's save dialog, under a suggested name. Answers whether it was
 * saved (false: the user cancelled); rejects with the host's text when it could not be written.
 */
export async function saveFileThroughHost(suggestedName: string, content: string): Promise<boolean> {
  const answer = await invoke<unknown>('window:save-file', { suggestedName, content });
  return isObject(answer) && answer.saved === true;
}
