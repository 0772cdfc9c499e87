// The typed bridge to the desktop host as the rest of the interface layer reaches it: commands, events,
// the HTTP facility, the opener and the save dialog. Tests replace this module with a fake host.
export { invoke, isHosted } from './bridge';
export { listen } from './events';
export { hostFetch } from './http';
export { openUrl } from './opener';
export { saveFileThroughHost } from './save-file';
