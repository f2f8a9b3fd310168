// The page's side of the host: the named channels, the bridge object of the start-up scripts (or an
// equivalent one when the window did not install it), window actions and start-up diagnostics.

export type Channel = 'zenkNative' | 'zenkWindow' | 'zenkWorkspaceNative' | 'zenkGraphRouting' | 'zenkDiagnostics';

interface ChannelObject {
  postMessage(message: string): void;
}

/** What the bootstrap script defines as window.zenkBridge. */
export interface BridgeTransport {
  readonly handleBase: number;
  sendCommand(command: unknown): void;
  sendOperations(operations: unknown[]): void;
  onCommandResult(handler: (message: unknown) => void): void;
  onResult(handler: (message: unknown) => void): void;
  onNotification(handler: (payload: unknown) => void): void;
}

type HostWindow = Window & {
  zenkHost?: { postMessage(text: string): void };
  zenkBridge?: BridgeTransport;
  zenkView?: string;
  __zenkNativeReceive?: (text: string) => void;
} & Partial<Record<Channel, ChannelObject>>;

const host = (): HostWindow => window as HostWindow;

/** Posts on a channel: through the shim's channel object when there is one, else the host object directly. */
export function post(channel: Channel, message: string): void {
  const w = host();
  const channelObject = w[channel];
  if (channelObject && typeof channelObject.postMessage === 'function') return channelObject.postMessage(message);
  if (w.zenkHost && typeof w.zenkHost.postMessage === 'function')
    return w.zenkHost.postMessage(JSON.stringify({ channel, message: String(message) }));
  throw new Error('The native Zenk\\Orvel bridge is unavailable');
}

export function hasHost(): boolean {
  const w = host();
  return Boolean(w.zenkNative || w.zenkHost);
}

/** A window action ("minimize", "open-log", "export-log-csv:" + text, ...); dropped without a host. */
export function windowAction(action: string): void {
  if (hasHost()) post('zenkWindow', action);
}

/** The "clipboard:" action for a text: the host takes the Base64 of its UTF-8 bytes. */
export function clipboardAction(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `clipboard:${btoa(binary)}`;
}

/** Puts text on the clipboard through the host; dropped without a host. */
export function copyText(text: string): void {
  windowAction(clipboardAction(text));
}

/** The view this page shows, from the bootstrap script or the page's host name. */
export function currentView(): string {
  const w = host();
  if (typeof w.zenkView === 'string' && w.zenkView) return w.zenkView;
  const byHost: Record<string, string> = { app: 'main' };
  return byHost[location.host] ?? (location.host || 'main');
}

export function reportStartupPhase(phase: string): void {
  try {
    if (hasHost()) post('zenkDiagnostics', JSON.stringify({ kind: 'startupTiming', payload: { phase } }));
  } catch {
    // Reporting never hides the page's own work.
  }
}

const NOTIFICATION_QUEUE_LIMIT = 128;

/** The bridge of the bootstrap script when the window has it; otherwise the same protocol over the host object. */
export function bridgeTransport(): BridgeTransport {
  const w = host();
  if (w.zenkBridge) return w.zenkBridge;
  let commandHandler: ((message: unknown) => void) | null = null;
  let resultHandler: ((message: unknown) => void) | null = null;
  let notificationHandler: ((payload: unknown) => void) | null = null;
  const queued: unknown[] = [];
  w.__zenkNativeReceive = (text: string) => {
    queueMicrotask(() => {
      let message: { kind?: unknown; payload?: unknown };
      try {
        message = typeof text === 'string' ? JSON.parse(text) : text;
      } catch {
        return;
      }
      if (message?.kind === 'commandResult') commandHandler?.(message);
      else if (message?.kind === 'result') resultHandler?.(message);
      else if (message?.kind === 'notification') {
        if (notificationHandler) notificationHandler(message.payload);
        else {
          if (queued.length >= NOTIFICATION_QUEUE_LIMIT) queued.shift();
          queued.push(message.payload);
        }
      }
    });
  };
  const send = (kind: string, payload: unknown) => post('zenkNative', JSON.stringify({ kind, payload }));
  return {
    handleBase: 0,
    sendCommand: (command) => send('command', command),
    sendOperations: (operations) => send('operations', operations),
    onCommandResult: (handler) => void (commandHandler = handler),
    onResult: (handler) => void (resultHandler = handler),
    onNotification: (handler) => {
      notificationHandler = handler;
      for (const payload of queued.splice(0)) handler(payload);
    },
  };
}
