// Operation requests of the Explore tab and the node classes and attributes it shows.
import { isObject } from './messages';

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
