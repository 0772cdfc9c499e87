// A stand-in for the desktop host's bridge: the session file, the token file, the capture command,
// the watch agent's commands and its credential file, the opener and the save dialog, with requests passed to the real fetch. Tests install it with
// `vi.mock('<path>/host/index', () => fakeHostModule(host))`.
export interface FakeHost {
  sessionFile: string | null;
  tokenFile: string | null;
  /** Commands that should fail, with the text the host would answer. */
  failing: Record<string, string>;
  capture: (authorizeUrl: string) => Promise<string>;
  opened: string[];
  openFails: boolean;
  hostFetches: number;
  /** What the agent's status command prints; installing makes it print "running". */
  agentStatus: string;
  /** The token of the agent's credential file, as the host last wrote it. */
  agentCredential: string | null;
  /** The service address of every install, in order. */
  agentInstalls: string[];
  agentUninstalls: number;
  /** When set, an install waits for it (an agent whose install hangs) or for a cancel, which fails it. */
  agentInstallGate: Promise<void> | null;
  agentInstallCancels: number;
  /** Every file offered through the save dialog; `saveAnswer` is what the dialog answers. */
  saved: { suggestedName: string; content: string }[];
  saveAnswer: 'save' | 'cancel';
}

export function createFakeHost(): FakeHost {
  return {
    sessionFile: null,
    tokenFile: null,
    failing: {},
    capture: () => Promise.reject(new Error('no capture scripted')),
    opened: [],
    openFails: false,
    hostFetches: 0,
    agentStatus: 'watch agent: not-installed\n',
    agentCredential: null,
    agentInstalls: [],
    agentUninstalls: 0,
    agentInstallGate: null,
    agentInstallCancels: 0,
    saved: [],
    saveAnswer: 'save',
  };
}

function command(host: FakeHost, name: string, args: Record<string, unknown>): unknown {
  const failure = host.failing[name];
  if (failure !== undefined) throw new Error(failure);
  switch (name) {
    case 'read_session':
      if (host.sessionFile === null) throw new Error('No such file or directory (os error 2)');
      return host.sessionFile;
    case 'store_session':
      host.sessionFile = String(args.json);
      return null;
    case 'replace_session': {
      if (host.sessionFile === null) return false;
      const current = JSON.parse(host.sessionFile) as { accessToken?: unknown };
      if (current.accessToken !== args.expectedAccessToken) return false;
      host.sessionFile = String(args.json);
      return true;
    }
    case 'clear_session':
      host.sessionFile = null;
      return null;
    case 'read_auth_token':
      if (host.tokenFile === null) throw new Error('No such file or directory (os error 2)');
      return host.tokenFile.trim();
    case 'watch_daemon_status':
      return host.agentStatus;
    case 'install_watch_daemon':
      host.agentInstalls.push(String(args.memoryUrl));
      host.agentStatus = 'watch agent: running\n';
      return `Installed.\n${host.agentStatus}`;
    case 'uninstall_watch_daemon':
      host.agentUninstalls += 1;
      host.agentStatus = 'watch agent: not-installed\n';
      return host.agentStatus;
    case 'store_daemon_credential':
      host.agentCredential = String(args.token);
      return null;
    case 'window:save-file':
      if (host.saveAnswer === 'cancel') return { saved: false };
      host.saved.push({ suggestedName: String(args.suggestedName), content: String(args.content) });
      return { saved: true };
    default:
      throw new Error(`unknown command ${name}`);
  }
}

// As the host does: a cancel ends the installs waiting now with its text, and no later one.
export const INSTALL_CANCELLED_TEXT = "The watch agent's install was cancelled";

export function fakeHostModule(host: FakeHost) {
  const waitingInstalls = new Set<() => void>();
  async function hangingInstall(gate: Promise<void>): Promise<void> {
    let stop = () => undefined as void;
    const cancelled = new Promise<never>((_, reject) => {
      stop = () => reject(new Error(INSTALL_CANCELLED_TEXT));
    });
    waitingInstalls.add(stop);
    try {
      await Promise.race([gate, cancelled]);
    } finally {
      waitingInstalls.delete(stop);
    }
  }
  return {
    isHosted: () => true,
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      if (name === 'oauth_capture_code') return (await host.capture(String(args.authorizeUrl))) as T;
      if (name === 'cancel_watch_daemon_install') {
        const failure = host.failing[name];
        if (failure !== undefined) throw new Error(failure);
        host.agentInstallCancels += 1;
        for (const stop of waitingInstalls) stop();
        return null as T;
      }
      if (name === 'install_watch_daemon' && host.agentInstallGate)
        await hangingInstall(host.agentInstallGate);
      return command(host, name, args) as T;
    },
    hostFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
      host.hostFetches += 1;
      return fetch(input, init);
    },
    async openUrl(url: string): Promise<void> {
      if (host.openFails) throw new Error('No handler for this address');
      host.opened.push(url);
    },
    listen: () => () => undefined,
    async saveFileThroughHost(suggestedName: string, content: string): Promise<boolean> {
      return (await this.invoke<{ saved: boolean }>('window:save-file', { suggestedName, content })).saved;
    },
  };
}
