// The AI/MCP pane's model: the MCP server's state and policy, the audit entries, and the settings a start sends.
import { isObject } from './messages';
import { parseNodeId } from './node-id';

export type AccessMode = 'deny' | 'everywhere' | 'whitelist';
export const ACCESS_MODES: readonly AccessMode[] = ['deny', 'everywhere', 'whitelist'];
export type AccessKind = 'read' | 'write' | 'methods';
export const ACCESS_KINDS: readonly AccessKind[] = ['read', 'write', 'methods'];

export interface AccessNode {
  nodeId: string;
  recursive: boolean;
}

export interface AccessRule {
  mode: AccessMode;
  nodes: AccessNode[];
}

export interface McpSettings {
  port: number;
  allowRemote: boolean;
  requireToken: boolean;
  access: Record<AccessKind, AccessRule>;
}

export interface McpState extends McpSettings {
  running: boolean;
  token: string;
  requests: number;
  failures: number;
  remoteUrls: string[];
  error: string;
}

export interface AuditEntry {
  id: number;
  timestamp: string;
  tool: string;
  nodeId: string;
  outcome: string;
  durationMs: number;
  statusCode: number;
}

/** The most audit entries the pane keeps. */
export const AUDIT_CAPACITY = 2_000;

export const defaultMcpSettings = (): McpSettings => ({
  port: 3000,
  allowRemote: false,
  requireToken: true,
  access: { read: { mode: 'everywhere', nodes: [] }, write: { mode: 'deny', nodes: [] }, methods: { mode: 'deny', nodes: [] } },
});

function readRule(value: unknown): AccessRule | null {
  if (!isObject(value) || !(ACCESS_MODES as readonly unknown[]).includes(value.mode) || !Array.isArray(value.nodes)) return null;
  const nodes: AccessNode[] = [];
  for (const node of value.nodes) {
    if (!isObject(node) || typeof node.nodeId !== 'string' || typeof node.recursive !== 'boolean') return null;
    nodes.push({ nodeId: node.nodeId, recursive: node.recursive });
  }
  return { mode: value.mode as AccessMode, nodes };
}

/** Reads an mcpState item; members it lacks take the defaults, a malformed policy gives null. */
export function readMcpState(item: Record<string, unknown>): McpState | null {
  const defaults = defaultMcpSettings();
  const access = isObject(item.access) ? item.access : {};
  const rules = ACCESS_KINDS.map((kind) => (access[kind] === undefined ? defaults.access[kind] : readRule(access[kind])));
  if (rules.some((rule) => rule === null)) return null;
  const number = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
  return {
    running: item.running === true,
    port: number(item.port, defaults.port),
    allowRemote: item.allowRemote === true,
    requireToken: typeof item.requireToken === 'boolean' ? item.requireToken : defaults.requireToken,
    access: { read: rules[0]!, write: rules[1]!, methods: rules[2]! },
    token: typeof item.token === 'string' ? item.token : '',
    requests: number(item.requests, 0),
    failures: number(item.failures, 0),
    remoteUrls: Array.isArray(item.remoteUrls) ? item.remoteUrls.filter((url): url is string => typeof url === 'string') : [],
    error: typeof item.error === 'string' ? item.error : '',
  };
}

/** Reads an mcpAccess item or an mcpHistory entry; null when it is not one. */
export function readAuditEntry(item: unknown): AuditEntry | null {
  if (!isObject(item) || typeof item.id !== 'number' || typeof item.tool !== 'string') return null;
  return {
    id: item.id,
    timestamp: typeof item.timestamp === 'string' ? item.timestamp : '',
    tool: item.tool,
    nodeId: typeof item.nodeId === 'string' ? item.nodeId : '',
    outcome: typeof item.outcome === 'string' ? item.outcome : '',
    durationMs: typeof item.durationMs === 'number' ? item.durationMs : 0,
    statusCode: typeof item.statusCode === 'number' ? item.statusCode : 0,
  };
}

/** Adds entries by id (a history replay and live events may overlap), oldest first, bounded. */
export function mergeAudit(current: readonly AuditEntry[], added: readonly AuditEntry[]): AuditEntry[] {
  if (added.length === 0) return current as AuditEntry[];
  const byId = new Map(current.map((entry) => [entry.id, entry]));
  for (const entry of added) byId.set(entry.id, entry);
  const all = [...byId.values()].sort((a, b) => a.id - b.id);
  return all.length > AUDIT_CAPACITY ? all.slice(all.length - AUDIT_CAPACITY) : all;
}

/** The audit entries the pane shows, with the count of the oldest removed to stay within the capacity. */
export interface AuditLog {
  entries: AuditEntry[];
  removed: number;
}

/** `mergeAudit` into the log, counting the entries it removed. */
export function mergeAuditLog(log: AuditLog, added: readonly AuditEntry[]): AuditLog {
  const known = new Set(log.entries.map((entry) => entry.id));
  const fresh = new Set(added.filter((entry) => !known.has(entry.id)).map((entry) => entry.id)).size;
  const entries = mergeAudit(log.entries, added);
  return entries === log.entries ? log : { entries, removed: log.removed + log.entries.length + fresh - entries.length };
}

/** The URL agents use on this machine. */
export const localMcpUrl = (port: number): string => `http://127.0.0.1:${port}/mcp`;

/** Checks the settings a start sends: the port, for a whitelist at least one node, and every node id in the form the
 * native side takes (a namespace index, not a namespace URI); a bad entry is named. */
export function settingsProblem(settings: McpSettings): string {
  if (!Number.isInteger(settings.port) || settings.port < 1024 || settings.port > 65535) return 'The port must be a number from 1024 to 65535';
  for (const kind of ACCESS_KINDS) {
    const rule = settings.access[kind];
    if (rule.mode === 'whitelist' && rule.nodes.length === 0) return `The ${kind} whitelist needs at least one node`;
    if (rule.nodes.some((node) => node.nodeId.trim() === '')) return `A ${kind} node id is empty`;
    for (const { nodeId } of rule.nodes) {
      if (nodeId.trim().startsWith('nsu=')) {
        return `The ${kind} entry "${nodeId}" names its namespace by URI (nsu=), which is not taken: write ns=<index>; with the URI's index in the server's namespace array`;
      }
      const parsed = parseNodeId(nodeId);
      if (!parsed.ok || nodeId !== nodeId.trim()) {
        return `The ${kind} entry "${nodeId}" is not a node id: ${parsed.ok ? 'remove the spaces around it' : parsed.error}`;
      }
    }
  }
  return '';
}
