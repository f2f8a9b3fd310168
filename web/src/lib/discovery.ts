// Requests and answers of the Discovery tab: servers on the network and server registration.
import { isObject } from './messages';

export const SERVER_TYPES = ['Server', 'ClientAndServer', 'DiscoveryServer'] as const;
export type ServerType = (typeof SERVER_TYPES)[number];
const UINT32_MAX = 0xffffffff;
/** The longest mDNS server name the program sends. */
export const MAX_MDNS_NAME_BYTES = 63;

/** Items of a comma- or line-separated list, trimmed, empty ones left out. */
export const listItems = (text: string): string[] =>
  text
    .split(/[,\n]/)
    .map((item) => item.trim())
    .filter((item) => item !== '');

const recordNumber = (text: string): number | null => (/^\d{1,10}$/.test(text.trim()) && Number(text) <= UINT32_MAX ? Number(text) : null);

export interface NetworkQuery {
  startingRecordId: string;
  maxRecordsToReturn: string;
  capabilities: string;
}

export function networkQueryRequest(endpointUrl: string, query: NetworkQuery): { ok: true; request: Record<string, unknown> } | { ok: false; error: string } {
  const starting = recordNumber(query.startingRecordId);
  if (starting === null) return { ok: false, error: 'The first record id is a number from 0 to 4294967295' };
  const max = recordNumber(query.maxRecordsToReturn);
  if (max === null) return { ok: false, error: 'The number of records is a number from 0 (all) to 4294967295' };
  return {
    ok: true,
    request: { endpointUrl, startingRecordId: starting, maxRecordsToReturn: max, serverCapabilityFilter: listItems(query.capabilities) },
  };
}

export interface NetworkServer {
  recordId: number;
  serverName: string;
  discoveryUrl: string;
  serverCapabilities: string[];
}

export interface NetworkAnswer {
  lastCounterResetTime: string;
  servers: NetworkServer[];
}

export function readNetworkAnswer(result: unknown): NetworkAnswer {
  const object = isObject(result) ? result : {};
  const servers = Array.isArray(object.servers) ? object.servers : [];
  return {
    lastCounterResetTime: typeof object.lastCounterResetTime === 'string' ? object.lastCounterResetTime : '',
    servers: servers.filter(isObject).map((s) => ({
      recordId: typeof s.recordId === 'number' ? s.recordId : 0,
      serverName: typeof s.serverName === 'string' ? s.serverName : '',
      discoveryUrl: typeof s.discoveryUrl === 'string' ? s.discoveryUrl : '',
      serverCapabilities: Array.isArray(s.serverCapabilities) ? s.serverCapabilities.filter((c): c is string => typeof c === 'string') : [],
    })),
  };
}

/** The first record id of the page after these records; null when there are none. */
export function nextRecordId(servers: readonly NetworkServer[]): number | null {
  if (servers.length === 0) return null;
  const last = Math.max(...servers.map((s) => s.recordId));
  return last < UINT32_MAX ? last + 1 : null;
}

export interface RegistrationForm {
  serverUri: string;
  productUri: string;
  serverName: string;
  locale: string;
  serverType: ServerType;
  gatewayServerUri: string;
  discoveryUrls: string;
  semaphoreFilePath: string;
  isOnline: boolean;
  mdnsServerName: string;
  capabilities: string;
}

export const emptyRegistration = (): RegistrationForm => ({
  serverUri: '',
  productUri: '',
  serverName: '',
  locale: 'en',
  serverType: 'Server',
  gatewayServerUri: '',
  discoveryUrls: '',
  semaphoreFilePath: '',
  isOnline: true,
  mdnsServerName: '',
  capabilities: '',
});

export function registrationProblems(form: RegistrationForm, withMdns: boolean): Partial<Record<keyof RegistrationForm, string>> {
  const problems: Partial<Record<keyof RegistrationForm, string>> = {};
  if (form.serverUri.trim() === '') problems.serverUri = 'Enter the application URI of the server';
  if (form.productUri.trim() === '') problems.productUri = 'Enter the product URI';
  if (form.serverName.trim() === '') problems.serverName = 'Enter a server name';
  if (listItems(form.discoveryUrls).length === 0) problems.discoveryUrls = 'Enter at least one discovery URL';
  if (withMdns && new TextEncoder().encode(form.mdnsServerName.trim()).length > MAX_MDNS_NAME_BYTES)
    problems.mdnsServerName = `At most ${MAX_MDNS_NAME_BYTES} bytes`;
  return problems;
}

/** The fields of RegisterServer, or of RegisterServer2 with its mDNS configuration when the name is given. */
export function registrationRequest(endpointUrl: string, form: RegistrationForm, withMdns: boolean): Record<string, unknown> {
  const request: Record<string, unknown> = {
    endpointUrl,
    server: {
      serverUri: form.serverUri.trim(),
      productUri: form.productUri.trim(),
      serverNames: [{ locale: form.locale.trim(), text: form.serverName.trim() }],
      serverType: form.serverType,
      gatewayServerUri: form.gatewayServerUri.trim(),
      discoveryUrls: listItems(form.discoveryUrls),
      semaphoreFilePath: form.semaphoreFilePath.trim(),
      isOnline: form.isOnline,
    },
  };
  if (withMdns && form.mdnsServerName.trim() !== '')
    request.mdnsConfiguration = { mdnsServerName: form.mdnsServerName.trim(), serverCapabilities: listItems(form.capabilities) };
  return request;
}

/** The status codes a RegisterServer2 answer gives per configuration. */
export function readConfigurationResults(result: unknown): number[] {
  const list = isObject(result) && Array.isArray(result.configurationResults) ? result.configurationResults : [];
  return list.filter((code): code is number => typeof code === 'number');
}
