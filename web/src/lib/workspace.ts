// Workspaces shared between the main window and a detached one: the bootstrap script's objects, or the same
// protocol over the host's workspace channel when the window did not install them.
import { hasHost, post } from './host';

export interface WorkspaceBridge {
  publishState(state: unknown): void;
  requestState(): void;
  sendAction(action: unknown): void;
  onState(handler: (state: unknown) => void): () => void;
  onAction(handler: (action: unknown) => void): () => void;
}

type WorkspaceName = 'monitoring' | 'eventHistory' | 'nodeShortcuts' | 'simulation';
const GLOBALS: Record<WorkspaceName, [string, string]> = {
  monitoring: ['zenkWorkspace', '__zenkWorkspaceReceive'],
  eventHistory: ['zenkEventWorkspace', '__zenkEventWorkspaceReceive'],
  nodeShortcuts: ['zenkShortcutsWorkspace', '__zenkShortcutsWorkspaceReceive'],
  simulation: ['zenkSimulationWorkspace', '__zenkSimulationWorkspaceReceive'],
};

const fallbacks = new Map<WorkspaceName, WorkspaceBridge>();

export function workspace(name: WorkspaceName): WorkspaceBridge {
  const [global, receiver] = GLOBALS[name];
  const w = window as unknown as Record<string, unknown>;
  if (w[global]) return w[global] as WorkspaceBridge;
  const existing = fallbacks.get(name);
  if (existing) return existing;
  let stateHandler: ((state: unknown) => void) | null = null;
  let actionHandler: ((action: unknown) => void) | null = null;
  let pendingState: unknown = undefined;
  w[receiver] = (text: string) =>
    queueMicrotask(() => {
      let message: { kind?: unknown; payload?: unknown };
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      if (message.kind === 'state') {
        if (stateHandler) stateHandler(message.payload);
        else pendingState = message.payload;
      } else if (message.kind === 'action') actionHandler?.(message.payload);
    });
  const send = (kind: string, payload: unknown) => {
    if (hasHost()) post('zenkWorkspaceNative', JSON.stringify({ kind, payload, workspace: name }));
  };
  const bridge: WorkspaceBridge = {
    publishState: (state) => send('state', state),
    requestState: () => send('requestState', {}),
    sendAction: (action) => send('action', action),
    onState: (handler) => {
      stateHandler = handler;
      if (pendingState !== undefined) {
        handler(pendingState);
        pendingState = undefined;
      }
      return () => void (stateHandler === handler && (stateHandler = null));
    },
    onAction: (handler) => {
      actionHandler = handler;
      return () => void (actionHandler === handler && (actionHandler = null));
    },
  };
  fallbacks.set(name, bridge);
  return bridge;
}
