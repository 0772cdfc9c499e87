import { invoke } from './bridge';

/** The running version of the desktop application, e.g. "0.3.9". */
export function appVersion(): Promise<string> {
  return invoke<string>('app:version');
}
