// The workbench session as the page sees it: start-up, connection state, settings and saved profiles.
import type { BridgeClient, CommandOutcome } from './client';
import type { NotificationItem } from './messages';
import { isGood, statusName } from './status-code';

export type ConnectionState = 'disconnected' | 'connecting' | 'reconnecting' | 'connected' | 'error';
export type StartupPhase = 'pending' | 'welcome' | 'ready' | 'failed';

export interface SecuritySettings {
  messageSecurityMode: string;
  securityPolicyUri: string;
  userTokenPolicyId: string;
  serverCertificateSha256: string;
  trustMode: string;
  pkiFolderPath: string;
  applicationCertificateMode: string;
  applicationCertificatePath: string;
  applicationPrivateKeyPath: string;
  userIdentityType: string;
  username: string;
  userCertificatePath: string;
  userPrivateKeyPath: string;
}

export const SECURITY_POLICY_NONE = 'http://opcfoundation.org/UA/SecurityPolicy#None';

export const defaultSecurity = (): SecuritySettings => ({
  messageSecurityMode: 'None',
  securityPolicyUri: SECURITY_POLICY_NONE,
  userTokenPolicyId: '',
  serverCertificateSha256: '',
  trustMode: 'inherit',
  pkiFolderPath: '',
  applicationCertificateMode: 'none',
  applicationCertificatePath: '',
  applicationPrivateKeyPath: '',
  userIdentityType: 'anonymous',
  username: '',
  userCertificatePath: '',
  userPrivateKeyPath: '',
});

export interface ConnectionProfile {
  id: string;
  name: string;
  endpointUrl: string;
  lastConnectedAt: string;
  security: SecuritySettings;
  hasStoredPassword: boolean;
}

export interface ProfilesDocument {
  lastSelectedProfileId: string;
  profiles: ConnectionProfile[];
}

export interface StatusInfo {
  code: number;
  name: string;
}

export interface SessionState {
  startup: StartupPhase;
  startupError: string;
  defaultPkiFolder: string;
  connection: ConnectionState;
  /** The last connect ended in automatic retry and no later state change ended it. */
  retrying: boolean;
  /** The connection was given up because the server stopped answering; until a session is up or ended. */
  notResponding: boolean;
  lastStatus: StatusInfo | null;
  endpointUrl: string;
  security: SecuritySettings;
  settings: Record<string, unknown> | null;
  profiles: ProfilesDocument;
  /** Bumped when the connection's resources (subscriptions, items, handles of the server) became invalid. */
  resourcesGeneration: number;
  /** Bumped when a session comes up at another endpoint than the session before it: views of the old server go. */
  serverGeneration: number;
  /** The server's NamespaceArray as the last session that came up read it: what its ns= indexes mean. */
  namespaces: readonly string[];
  /** What the server said of why the connection ended (an ERR's reason, an announced shutdown); '' when nothing. */
  lastReason: string;
}

export interface ClientConfiguration {
  endpointUrl: string;
  profileId?: string;
  security: SecuritySettings;
  password?: string;
  rememberPassword?: boolean;
  useStoredPassword?: boolean;
  saveProfile?: boolean;
}

export type ConnectionButtonLabel = 'Connect' | 'Connecting' | 'Automatic Retry' | 'Disconnect';

/** The connection button's words for a state. */
export function connectionButtonLabel(state: ConnectionState, retrying: boolean): ConnectionButtonLabel {
  if (state === 'reconnecting' || (retrying && state !== 'connected')) return 'Automatic Retry';
  if (state === 'connecting') return 'Connecting';
  if (state === 'connected') return 'Disconnect';
  return 'Connect';
}

/** Failures that mean nothing answered at the endpoint's address. */
const UNREACHABLE = new Set([0x80ac0000 /* BadConnectionRejected */, 0x808a0000 /* BadNotConnected */, 0x80050000 /* BadCommunicationError */]);
const TIMED_OUT = 0x800a0000; // BadTimeout
const URL_INVALID = 0x80830000; // BadTcpEndpointUrlInvalid

/** The server refused the workbench's application certificate (servers answer so on an untrusted client). */
export const OWN_CERTIFICATE_REFUSED = 0x80130000; // BadSecurityChecksFailed
export const CERTIFICATE_UNTRUSTED = 0x801a0000; // BadCertificateUntrusted: either side may not trust the other
/** The server refused the user identity: a wrong user name or password, or a token it does not take. */
const IDENTITY_REFUSED = new Set([0x801f0000 /* BadUserAccessDenied */, 0x80210000 /* BadIdentityTokenRejected */, 0x80200000 /* BadIdentityTokenInvalid */]);

/** The workbench's own application certificate, as the connection uses it: its file and SHA-256. */
export interface OwnCertificate {
  file: string;
  sha256: string;
}

const ownCertificateText = (own: OwnCertificate | null | undefined): string =>
  own && own.file ? ` The workbench's certificate is ${own.file}${own.sha256 ? ` (SHA-256 ${(own.sha256.match(/.{1,2}/g) ?? []).join(':').toUpperCase()})` : ''}.` : '';

/** What a failed connection means for the user, in words, or '' when the status says it well enough. */
export function connectionProblemText(
  status: StatusInfo | null,
  endpointUrl: string,
  retrying: boolean,
  security?: Pick<SecuritySettings, 'userIdentityType'>,
  own?: OwnCertificate | null,
): string {
  if (!status) return '';
  const again = retrying ? ' The workbench keeps trying.' : '';
  if (status.code === OWN_CERTIFICATE_REFUSED)
    return `The server refused the workbench's certificate: the server must trust it (add it to the server's trusted certificates), then connect again.${ownCertificateText(own)}`;
  if (status.code === CERTIFICATE_UNTRUSTED)
    return `A certificate is not trusted: either the workbench does not trust the server's certificate, or the server must trust the workbench's.${ownCertificateText(own)}`;
  if (IDENTITY_REFUSED.has(status.code))
    return security?.userIdentityType === 'username' || !security
      ? 'The server refused the user name or password.'
      : 'The server refused the user identity of this connection.';
  if (UNREACHABLE.has(status.code))
    return `The server is not reachable at ${endpointUrl}: nothing accepted the connection at that address and port.${again}`;
  if (status.code === TIMED_OUT) return `No answer from ${endpointUrl} in time: the server may be down or the address wrong.${again}`;
  if (status.code === URL_INVALID) return `${endpointUrl} is not an endpoint URL the workbench can connect to.`;
  return '';
}

/** What the state shows while the connection is given up for a server that stopped answering. */
export const NOT_RESPONDING = 'not responding';

/** Why a connection that was up is gone when the server stopped answering. */
export function notRespondingText(endpointUrl: string, retrying: boolean): string {
  return `${endpointUrl} is not responding: nothing came back in time, so the connection was given up.${retrying ? ' The workbench reconnects.' : ''}`;
}

const CONNECTION_STATES = new Set<ConnectionState>(['disconnected', 'connecting', 'reconnecting', 'connected', 'error']);

/** Reads the page form of the profiles document; members of the wrong type fall back to defaults. */
export function readProfiles(item: Record<string, unknown>): ProfilesDocument {
  const list = Array.isArray(item.profiles) ? item.profiles : [];
  const profiles: ConnectionProfile[] = [];
  for (const raw of list) {
    if (typeof raw !== 'object' || raw === null) continue;
    const p = raw as Record<string, unknown>;
    if (typeof p.id !== 'string' || typeof p.endpointUrl !== 'string') continue;
    const security = defaultSecurity();
    if (typeof p.security === 'object' && p.security !== null)
      for (const [key, value] of Object.entries(p.security))
        if (key in security && typeof value === 'string') security[key as keyof SecuritySettings] = value;
    profiles.push({
      id: p.id,
      name: typeof p.name === 'string' && p.name ? p.name : p.endpointUrl,
      endpointUrl: p.endpointUrl,
      lastConnectedAt: typeof p.lastConnectedAt === 'string' ? p.lastConnectedAt : '',
      security,
      hasStoredPassword: p.hasStoredPassword === true,
    });
  }
  return {
    lastSelectedProfileId: typeof item.lastSelectedProfileId === 'string' ? item.lastSelectedProfileId : '',
    profiles,
  };
}

export class WorkbenchSession {
  private state: SessionState = {
    startup: 'pending',
    startupError: '',
    defaultPkiFolder: '',
    connection: 'disconnected',
    retrying: false,
    notResponding: false,
    lastStatus: null,
    endpointUrl: 'opc.tcp://localhost:4840',
    security: defaultSecurity(),
    settings: null,
    profiles: { lastSelectedProfileId: '', profiles: [] },
    resourcesGeneration: 0,
    serverGeneration: 0,
    namespaces: [],
    lastReason: '',
  };
  /** The endpoint of the last session that came up. */
  private lastServer = '';
  private readonly listeners = new Set<() => void>();

  constructor(readonly client: BridgeClient) {
    client.on('clientState', (item) => this.onClientState(item));
    client.on('applicationSettings', (item) => {
      if (typeof item.settings === 'object' && item.settings !== null)
        this.update({ settings: item.settings as Record<string, unknown> });
    });
    client.on('connectionProfiles', (item) => this.update({ profiles: readProfiles(item) }));
  }

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Reads the settings once more (a detached view has no start-up of its own); a failure keeps what is known. */
  async loadSettings(): Promise<void> {
    const settings = await this.client.operation<Record<string, unknown>>('GetApplicationSettings');
    if (isGood(settings.status) && settings.result) this.update({ settings: settings.result });
  }

  /** The start-up handshake: only the first page that shares the settings runs the welcome flow. */
  async start(): Promise<void> {
    try {
      const startup = await this.client.operation<{ primary?: boolean; defaultPkiFolder?: string; error?: string }>(
        'BeginApplicationStartup',
      );
      if (!isGood(startup.status)) {
        this.update({ startup: 'failed', startupError: startup.result?.error ?? `${startup.statusName}` });
        return;
      }
      const [settings, profiles] = await Promise.all([
        this.client.operation<Record<string, unknown>>('GetApplicationSettings'),
        this.client.operation<Record<string, unknown>>('ListConnectionProfiles'),
      ]);
      const welcomed = isGood(settings.status) && settings.result?.welcomeCompleted === true;
      const next: Partial<SessionState> = {
        startup: startup.result?.primary === true && !welcomed ? 'welcome' : 'ready',
        defaultPkiFolder: startup.result?.defaultPkiFolder ?? '',
      };
      if (isGood(settings.status) && settings.result) next.settings = settings.result;
      if (isGood(profiles.status) && profiles.result) {
        next.profiles = readProfiles(profiles.result);
        const selected = next.profiles.profiles.find((p) => p.id === next.profiles!.lastSelectedProfileId);
        if (selected) Object.assign(next, { endpointUrl: selected.endpointUrl, security: selected.security });
      }
      this.update(next);
    } catch (error) {
      this.update({ startup: 'failed', startupError: error instanceof Error ? error.message : String(error) });
    }
  }

  /** Ends the welcome step and stores that it was completed, so later starts skip it. */
  async finishWelcome(): Promise<CommandOutcome> {
    this.update({ startup: 'ready' });
    return this.client.command('setApplicationSettings', { settings: { welcomeCompleted: true } });
  }

  /** Closes the notice of a failed start-up; nothing is stored. */
  dismissStartupFailure(): void {
    this.update({ startup: 'ready' });
  }

  async configure(config: ClientConfiguration): Promise<CommandOutcome> {
    const outcome = await this.client.command('setClientConfiguration', { jsonConfig: JSON.stringify(config) });
    if (isGood(outcome.status)) this.update({ endpointUrl: config.endpointUrl, security: config.security });
    return outcome;
  }

  async connect(): Promise<CommandOutcome> {
    this.update({ retrying: false, lastStatus: null, lastReason: '' });
    const outcome = await this.client.command('connect');
    this.update({
      retrying: outcome.retrying,
      lastStatus: isGood(outcome.status) ? this.state.lastStatus : { code: outcome.status, name: outcome.statusName },
    });
    return outcome;
  }

  async disconnect(): Promise<CommandOutcome> {
    const outcome = await this.client.command('disconnect');
    this.update({ retrying: false });
    return outcome;
  }

  private onClientState(item: NotificationItem): void {
    const state = typeof item.state === 'string' && CONNECTION_STATES.has(item.state as ConnectionState)
      ? (item.state as ConnectionState)
      : 'error';
    const status = typeof item.status === 'number' ? item.status : 0;
    const next: Partial<SessionState> = { connection: state };
    if (status !== 0)
      next.lastStatus = {
        code: status,
        name: typeof item.statusCodeName === 'string' ? item.statusCodeName : statusName(status),
      };
    if (state === 'connected' || state === 'disconnected') next.retrying = next.notResponding = false;
    if (item.notResponding === true) next.notResponding = true;
    // A session that came up ends the story of earlier failures.
    if (state === 'connected') next.lastStatus = null;
    if (status !== 0 || state === 'connected') next.lastReason = typeof item.reason === 'string' ? item.reason : '';
    // The table the session's ns= indexes mean; empty when the server's could not be read.
    if (state === 'connected')
      next.namespaces = Array.isArray(item.namespaces)
        ? item.namespaces.map((uri) => (typeof uri === 'string' ? uri : '')) // indexes kept
        : [];
    if (state === 'connected' && this.state.endpointUrl !== this.lastServer) {
      this.lastServer = this.state.endpointUrl;
      next.serverGeneration = this.state.serverGeneration + 1;
    }
    if (item.resourcesInvalidated === true) next.resourcesGeneration = this.state.resourcesGeneration + 1;
    this.update(next);
  }

  private update(change: Partial<SessionState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((listener) => listener());
  }
}
