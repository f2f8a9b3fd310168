// The objects every pane of a window shares: the bridge client, the session and the log.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { BridgeClient } from '../lib/client';
import { bridgeTransport } from '../lib/host';
import { readAttribute } from '../lib/address-space';
import { LogBook } from '../lib/log';
import { DISPLAY_NAME_ATTRIBUTE, displayNameOfRead, NodeNames } from '../lib/node-names';
import { WorkbenchSession, type SessionState } from '../lib/session';

export interface WindowServices {
  client: BridgeClient;
  session: WorkbenchSession;
  log: LogBook;
  names: NodeNames;
}

let services: WindowServices | null = null;

/** Names read as DisplayNames through the window's client, forgotten at each new connection: names read from
 * one server are not another's. */
export function windowNodeNames(client: BridgeClient, session: WorkbenchSession): NodeNames {
  const names = new NodeNames(async (nodeId) => {
    return displayNameOfRead(await client.operation<{ valueText?: string }>('Read', readAttribute(nodeId, DISPLAY_NAME_ATTRIBUTE)));
  });
  let connected = false;
  session.subscribe(() => {
    const now = session.getState().connection === 'connected';
    if (now && !connected) names.clear();
    connected = now;
  });
  return names;
}

/** The window's services, created on first use. */
export function windowServices(): WindowServices {
  if (services) return services;
  const client = new BridgeClient(bridgeTransport());
  const log = new LogBook();
  client.on('log', (item) => log.append([item]));
  client.on('logHistoryCleared', () => log.clear());
  const session = new WorkbenchSession(client);
  const names = windowNodeNames(client, session);
  services = { client, session, log, names };
  return services;
}

export const ServicesContext = createContext<WindowServices | null>(null);

export function useServices(): WindowServices {
  return useContext(ServicesContext) ?? windowServices();
}

/** The window's node names; components that use it render again when a read brings a name. */
export function useNodeNames(): NodeNames {
  const { names } = useServices();
  useSyncExternalStore(names.subscribe, names.getVersion);
  return names;
}

export function useSession(): SessionState {
  const { session } = useServices();
  return useSyncExternalStore(session.subscribe, session.getState);
}
