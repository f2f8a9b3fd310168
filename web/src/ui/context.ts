// The objects every pane of a window shares: the bridge client, the session and the log.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { BridgeClient } from '../lib/client';
import { bridgeTransport } from '../lib/host';
import { LogBook } from '../lib/log';
import { WorkbenchSession, type SessionState } from '../lib/session';

export interface WindowServices {
  client: BridgeClient;
  session: WorkbenchSession;
  log: LogBook;
}

let services: WindowServices | null = null;

/** The window's services, created on first use. */
export function windowServices(): WindowServices {
  if (services) return services;
  const client = new BridgeClient(bridgeTransport());
  const log = new LogBook();
  client.on('log', (item) => log.append([item]));
  client.on('logHistoryCleared', () => log.clear());
  services = { client, session: new WorkbenchSession(client), log };
  return services;
}

export const ServicesContext = createContext<WindowServices | null>(null);

export function useServices(): WindowServices {
  return useContext(ServicesContext) ?? windowServices();
}

export function useSession(): SessionState {
  const { session } = useServices();
  return useSyncExternalStore(session.subscribe, session.getState);
}
