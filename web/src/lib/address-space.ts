// Operation requests of the Explore tab and the node classes and attributes it shows.
import { eventValueText } from './events';
import { isObject } from './messages';
import { statusName } from './status-code';
import { builtinTypeName, readDataValueMeta, readVariant } from './value-forms';

export interface ReferenceEntry {
  nodeId: string;
  browseName: string;
  browsePathElement: string;
  displayName: string;
  referenceTypeId: string;
  typeDefinitionId: string;
  nodeClass: number;
  isForward: boolean;
  isRemote: boolean;
}

export interface BrowsePage {
  references: ReferenceEntry[];
  /** The offset of the next page; null when nothing follows. */
  nextOffset: number | null;
}

export const ROOT_NODE_ID = 'ns=0;i=84';
export const HIERARCHICAL_REFERENCES = 'ns=0;i=33';
/** Children per Browse page of the tree (the service takes 1 to 1000). */
export const TREE_PAGE_SIZE = 500;

export const NODE_CLASSES: Record<number, string> = {
  1: 'Object',
  2: 'Variable',
  4: 'Method',
  8: 'ObjectType',
  16: 'VariableType',
  32: 'ReferenceType',
  64: 'DataType',
  128: 'View',
};

export const nodeClassName = (nodeClass: number): string => NODE_CLASSES[nodeClass] ?? 'Unspecified';

/** Attribute ids 1 to 27 and their names. */
export const ATTRIBUTES: readonly [number, string][] = [
  [1, 'NodeId'],
  [2, 'NodeClass'],
  [3, 'BrowseName'],
  [4, 'DisplayName'],
  [5, 'Description'],
  [6, 'WriteMask'],
  [7, 'UserWriteMask'],
  [8, 'IsAbstract'],
  [9, 'Symmetric'],
  [10, 'InverseName'],
  [11, 'ContainsNoLoops'],
  [12, 'EventNotifier'],
  [13, 'Value'],
  [14, 'DataType'],
  [15, 'ValueRank'],
  [16, 'ArrayDimensions'],
  [17, 'AccessLevel'],
  [18, 'UserAccessLevel'],
  [19, 'MinimumSamplingInterval'],
  [20, 'Historizing'],
  [21, 'Executable'],
  [22, 'UserExecutable'],
  [23, 'DataTypeDefinition'],
  [24, 'RolePermissions'],
  [25, 'UserRolePermissions'],
  [26, 'AccessRestrictions'],
  [27, 'AccessLevelEx'],
];

/** The attributes every node class has. */
const BASE_ATTRIBUTES = [1, 2, 3, 4, 5, 6, 7, 24, 25, 26];
/** The further attributes each node class defines. */
const CLASS_ATTRIBUTES: Record<number, number[]> = {
  1: [12],
  2: [13, 14, 15, 16, 17, 18, 19, 20, 27],
  4: [21, 22],
  8: [8],
  16: [13, 14, 15, 16, 8],
  32: [8, 9, 10],
  64: [8, 23],
  128: [11, 12],
};

/** The attributes (id and name, in id order) a node of the class has; all of them for an unknown class. */
export function attributesOf(nodeClass: number): [number, string][] {
  const own = CLASS_ATTRIBUTES[nodeClass];
  if (!own) return [...ATTRIBUTES];
  const ids = new Set([...BASE_ATTRIBUTES, ...own]);
  return ATTRIBUTES.filter(([id]) => ids.has(id));
}

/** One row of the attribute table. */
export interface AttributeRow {
  id: number;
  name: string;
  /** The value as text; empty when the attribute has a bad status. */
  value: string;
  /** The built-in type of the Value attribute; empty for the others. */
  dataType: string;
  /** The node id a NodeId-valued attribute (DataType) names; the page shows its name beside it. */
  nodeId?: string;
  /** The attribute's own status: the service's when the Read failed, else the value's. */
  status: number;
  statusName: string;
}

const STATUS_TEXT = /^(\w+) \(0x([0-9A-F]{8})\)$/;
export const BAD_ATTRIBUTE_ID_INVALID = 0x80350000;

/**
 * The row of one attribute from its Read outcome. The Read operation reports a value with a bad status as a good
 * read whose text is the status ("BadAttributeIdInvalid (0x80350000)"): that status becomes the row's own. The
 * Value attribute arrives as DataValue JSON and shows its value, built-in type and the DataValue's status.
 */
export function attributeRow(
  id: number,
  name: string,
  outcome: { status: number; statusName: string; valueText?: string },
): AttributeRow {
  const row: AttributeRow = { id, name, value: '', dataType: '', status: outcome.status, statusName: outcome.statusName };
  if (outcome.status >= 0x80000000 || outcome.valueText === undefined) return row;
  const text = outcome.valueText;
  const bad = STATUS_TEXT.exec(text);
  if (bad && Number.parseInt(bad[2], 16) >= 0x80000000) return { ...row, status: Number.parseInt(bad[2], 16), statusName: bad[1] };
  if (id === 13) {
    let json: unknown;
    try {
      json = JSON.parse(text);
    } catch {
      return { ...row, value: text };
    }
    if (!isObject(json)) return { ...row, value: text }; // not the DataValue form: shown as it came
    const variant = readVariant(json);
    const meta = readDataValueMeta(json);
    return {
      ...row,
      value: variant ? eventValueText(json) : 'No value',
      dataType: variant ? `${builtinTypeName(variant.typeId)}${variant.isArray ? '[]' : ''}` : '',
      status: meta.status,
      statusName: meta.statusName ?? statusName(meta.status),
    };
  }
  if (id === 14) {
    const nodeId = unquote(text);
    return { ...row, value: nodeId, nodeId };
  }
  // NodeId and QualifiedName values arrive as JSON strings.
  return { ...row, value: unquote(text) };
}

/** A JSON string's content; other text unchanged. */
function unquote(text: string): string {
  if (!text.startsWith('"')) return text;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'string' ? value : text;
  } catch {
    return text;
  }
}

/** The rows to show: the attributes the server says the node does not have are left out. */
export const shownAttributes = (rows: readonly AttributeRow[]): AttributeRow[] =>
  rows.filter((row) => row.status !== BAD_ATTRIBUTE_ID_INVALID);

/** The CurrentWrite bit of AccessLevel and UserAccessLevel. */
const CURRENT_WRITE = 0x02;

/** The bits of an AccessLevel as the Read operation shows it ("CurrentRead, CurrentWrite · 0x03"); null for
 * other text (a bad status, no value). */
export function accessLevelBits(valueText: string | undefined): number | null {
  const match = /· 0x([0-9A-F]{1,16})$/.exec(valueText ?? '');
  return match ? Number.parseInt(match[1], 16) : null;
}

export type WriteAccess = { writable: true } | { writable: false; reason: string };

/** Whether the value may be written, from the AccessLevel and UserAccessLevel texts; writable when they are not
 * known (the server then answers the write). */
export function writeAccess(accessLevel: string | undefined, userAccessLevel: string | undefined): WriteAccess {
  const level = accessLevelBits(accessLevel);
  if (level !== null && (level & CURRENT_WRITE) === 0)
    return { writable: false, reason: 'Read-only: its AccessLevel does not allow writing the value.' };
  const user = accessLevelBits(userAccessLevel);
  if (user !== null && (user & CURRENT_WRITE) === 0)
    return { writable: false, reason: 'Read-only for this user: its UserAccessLevel does not allow writing the value.' };
  return { writable: true };
}

/** One page of a node's hierarchical children, every node class and result field. */
export function browseChildren(nodeId: string, offset: number, pageSize = TREE_PAGE_SIZE): Record<string, unknown> {
  return {
    pageSize,
    offset,
    view: {},
    requestedMaxReferencesPerNode: 0,
    nodeToBrowse: {
      nodeId,
      browseDirection: 0,
      referenceTypeId: HIERARCHICAL_REFERENCES,
      includeSubtypes: true,
      nodeClassMask: 0,
      resultMask: 63,
    },
  };
}

/** The first page of every reference of a node, both directions. */
export function browseReferences(nodeId: string, pageSize = 1000): Record<string, unknown> {
  return {
    pageSize,
    offset: 0,
    view: {},
    requestedMaxReferencesPerNode: 0,
    nodeToBrowse: { nodeId, browseDirection: 2, includeSubtypes: true, nodeClassMask: 0, resultMask: 63 },
  };
}

export function readAttribute(nodeId: string, attributeId: number): Record<string, unknown> {
  return { maxAge: 0, timestampsToReturn: 3, nodeToRead: { nodeId, attributeId } };
}

/** Reads a Browse result; references of the wrong form are skipped. */
export function readBrowsePage(result: unknown): BrowsePage {
  const page: BrowsePage = { references: [], nextOffset: null };
  if (!isObject(result)) return page;
  if (typeof result.nextOffset === 'number') page.nextOffset = result.nextOffset;
  if (!Array.isArray(result.references)) return page;
  for (const raw of result.references) {
    if (!isObject(raw) || typeof raw.nodeId !== 'string') continue;
    const str = (key: string) => (typeof raw[key] === 'string' ? (raw[key] as string) : '');
    page.references.push({
      nodeId: raw.nodeId,
      browseName: str('browseName'),
      browsePathElement: str('browsePathElement'),
      displayName: str('displayName') || str('browseName') || raw.nodeId,
      referenceTypeId: str('referenceTypeId'),
      typeDefinitionId: str('typeDefinitionId'),
      nodeClass: typeof raw.nodeClass === 'number' ? raw.nodeClass : 0,
      isForward: raw.isForward !== false,
      isRemote: raw.isRemote === true,
    });
  }
  return page;
}
