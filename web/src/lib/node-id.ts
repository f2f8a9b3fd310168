// NodeId and QualifiedName text as the native side reads and writes it ("ns=0;i=85", "ns=2;s=Pump", "2:Pump").

export type IdentifierType = 'i' | 's' | 'g' | 'b';

export interface NodeIdParts {
  /** Server index of an ExpandedNodeId; 0 for a local node. */
  serverIndex: number;
  /** Namespace index; 0 when the text names a namespace URI instead. */
  namespace: number;
  namespaceUri: string;
  type: IdentifierType;
  identifier: string;
}

export type ParseResult<T> = { ok: true; value: T } | { ok: false; error: string };

const UINT32_MAX = 0xffffffff;
const UINT16_MAX = 0xffff;
const GUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function readUnsigned(text: string, max: number): number | null {
  if (!/^\d{1,10}$/.test(text)) return null;
  const value = Number(text);
  return value <= max ? value : null;
}

/** Parses NodeId text; with `expanded`, also the "svr=" and "nsu=" parts of an ExpandedNodeId. */
export function parseNodeId(input: string, expanded = false): ParseResult<NodeIdParts> {
  let rest = input.trim();
  const parts: NodeIdParts = { serverIndex: 0, namespace: 0, namespaceUri: '', type: 'i', identifier: '' };
  if (rest.length === 0) return { ok: false, error: 'Enter a node id such as ns=0;i=85' };
  if (rest.startsWith('svr=')) {
    if (!expanded) return { ok: false, error: 'A server index is only allowed in an expanded node id' };
    const end = rest.indexOf(';');
    const index = end < 0 ? null : readUnsigned(rest.slice(4, end), UINT32_MAX);
    if (index === null) return { ok: false, error: 'The server index must be a number from 0 to 4294967295' };
    parts.serverIndex = index;
    rest = rest.slice(end + 1);
  }
  if (rest.startsWith('nsu=')) {
    if (!expanded) return { ok: false, error: 'A namespace URI is only allowed in an expanded node id' };
    const end = rest.indexOf(';');
    if (end <= 4) return { ok: false, error: 'The namespace URI must be followed by ";"' };
    parts.namespaceUri = rest.slice(4, end);
    rest = rest.slice(end + 1);
  } else if (rest.startsWith('ns=')) {
    const end = rest.indexOf(';');
    const index = end < 0 ? null : readUnsigned(rest.slice(3, end), UINT16_MAX);
    if (index === null) return { ok: false, error: 'The namespace index must be a number from 0 to 65535 followed by ";"' };
    parts.namespace = index;
    rest = rest.slice(end + 1);
  }
  const type = rest.slice(0, 2);
  const identifier = rest.slice(2);
  switch (type) {
    case 'i=': {
      const value = readUnsigned(identifier, UINT32_MAX);
      if (value === null) return { ok: false, error: 'A numeric identifier must be a number from 0 to 4294967295' };
      return { ok: true, value: { ...parts, type: 'i', identifier: String(value) } };
    }
    case 's=':
      if (identifier.length === 0) return { ok: false, error: 'A string identifier must not be empty' };
      return { ok: true, value: { ...parts, type: 's', identifier } };
    case 'g=':
      if (!GUID.test(identifier)) return { ok: false, error: 'A GUID identifier has the form 8-4-4-4-12 hexadecimal digits' };
      return { ok: true, value: { ...parts, type: 'g', identifier } };
    case 'b=':
      if (identifier.length === 0 || !BASE64.test(identifier))
        return { ok: false, error: 'An opaque identifier must be Base64 text' };
      return { ok: true, value: { ...parts, type: 'b', identifier } };
    default:
      return { ok: false, error: 'The identifier must start with i=, s=, g= or b=' };
  }
}

/** The canonical text: the namespace always named, as the native side writes node ids. */
export function formatNodeId(parts: NodeIdParts): string {
  const server = parts.serverIndex !== 0 ? `svr=${parts.serverIndex};` : '';
  const namespace = parts.namespaceUri ? `nsu=${parts.namespaceUri};` : `ns=${parts.namespace};`;
  return `${server}${namespace}${parts.type}=${parts.identifier}`;
}

/** The canonical text of any valid NodeId text ("i=85" becomes "ns=0;i=85"); null for invalid text. */
export function normalizeNodeId(text: string): string | null {
  const parsed = parseNodeId(text, true);
  return parsed.ok ? formatNodeId(parsed.value) : null;
}

export interface QualifiedNameParts {
  namespace: number;
  name: string;
}

/** "2:Pump" or "Pump" (namespace 0). */
export function parseQualifiedName(input: string): ParseResult<QualifiedNameParts> {
  const match = /^(\d{1,5}):(.*)$/s.exec(input);
  if (match) {
    const namespace = Number(match[1]);
    if (namespace > UINT16_MAX) return { ok: false, error: 'The namespace index must be a number from 0 to 65535' };
    return { ok: true, value: { namespace, name: match[2] } };
  }
  return { ok: true, value: { namespace: 0, name: input } };
}

export function formatQualifiedName(parts: QualifiedNameParts): string {
  return parts.namespace === 0 ? parts.name : `${parts.namespace}:${parts.name}`;
}
