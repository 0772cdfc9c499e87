// The typed bridge to the desktop host: commands, events, the HTTP facility, the opener and the
// application's version.
export { invoke, isHosted } from './bridge';
export type { HostObject } from './bridge';
export { listen, HOST_EVENT } from './events';
export type { HostEventDetail } from './events';
export { hostFetch } from './http';
export { openUrl } from './opener';
export { appVersion } from './app';
export { checkForUpdate, readAppVersion, startupUpdateCheck, updatePreference } from './update';
export type { AvailableUpdate, UpdateCheckResult } from './update';
export { saveFileThroughHost } from './save-file';
