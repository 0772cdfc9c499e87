// What the views and the restart tests use of the run machinery: submitting a turn, following its
// events, and the runs the service still has.
export { submitChat, listRuns, sendChatMessage } from './requests';
export { events, createRunAdapter } from './adapter';
