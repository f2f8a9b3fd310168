// Requests and answers of address-space editing: adding and deleting nodes and references.
import { isObject } from './messages';
import { normalizeNodeId, parseNodeId, parseQualifiedName } from './node-id';
import { isGood, statusName } from './status-code';

/** The reference types offered by the picker; any other type can be typed as a node id. */
export const REFERENCE_TYPES: readonly { id: string; name: string; hierarchical: boolean }[] = [
  { id: 'i=35', name: 'Organizes', hierarchical: true },
  { id: 'i=47', name: 'HasComponent', hierarchical: true },
  { id: 'i=46', name: 'HasProperty', hierarchical: true },
  { id: 'i=49', name: 'HasOrderedComponent', hierarchical: true },
  { id: 'i=45', name: 'HasSubtype', hierarchical: true },
  { id: 'i=36', name: 'HasEventSource', hierarchical: true },
  { id: 'i=48', name: 'HasNotifier', hierarchical: true },
  { id: 'i=44', name: 'Aggregates', hierarchical: true },
  { id: 'i=34', name: 'HasChild', hierarchical: true },
  { id: 'i=33', name: 'HierarchicalReferences', hierarchical: true },
  { id: 'i=40', name: 'HasTypeDefinition', hierarchical: false },
  { id: 'i=37', name: 'HasModellingRule', hierarchical: false },
  { id: 'i=41', name: 'GeneratesEvent', hierarchical: false },
  { id: 'i=38', name: 'HasEncoding', hierarchical: false },
  { id: 'i=39', name: 'HasDescription', hierarchical: false },
  { id: 'i=32', name: 'NonHierarchicalReferences', hierarchical: false },
  { id: 'i=31', name: 'References', hierarchical: false },
];

/** Node classes a node can be added as, in the order the dialog offers them. */
export const ADDABLE_NODE_CLASSES: readonly { nodeClass: number; name: string }[] = [
  { nodeClass: 1, name: 'Object' },
  { nodeClass: 2, name: 'Variable' },
  { nodeClass: 4, name: 'Method' },
  { nodeClass: 8, name: 'ObjectType' },
  { nodeClass: 16, name: 'VariableType' },
  { nodeClass: 32, name: 'ReferenceType' },
  { nodeClass: 64, name: 'DataType' },
  { nodeClass: 128, name: 'View' },
];

/** The null node id: a requested id the server chooses, or no type definition. */
export const NULL_NODE_ID = 'i=0';
const FOLDER_TYPE = 'ns=0;i=61';

/** The type definitions offered for the classes that have one (the first is the default). */
export const TYPE_DEFINITIONS: Record<number, readonly { id: string; name: string }[]> = {
  1: [
    { id: 'i=58', name: 'BaseObjectType' },
    { id: 'i=61', name: 'FolderType' },
  ],
  2: [
    { id: 'i=63', name: 'BaseDataVariableType' },
    { id: 'i=68', name: 'PropertyType' },
  ],
};

export const hasTypeDefinition = (nodeClass: number): boolean => nodeClass === 1 || nodeClass === 2;

/** The reference a new node of the class usually hangs from its parent by. */
export function defaultReferenceType(nodeClass: number, parent: { nodeClass: number; typeDefinitionId: string }): string {
  if (nodeClass === 8 || nodeClass === 16 || nodeClass === 32 || nodeClass === 64) return 'i=45';
  if (nodeClass === 2) return 'i=47';
  if (nodeClass === 4) return 'i=47';
  const parentIsFolder = normalizeNodeId(parent.typeDefinitionId) === FOLDER_TYPE || parent.nodeClass !== 1;
  return parentIsFolder ? 'i=35' : 'i=47';
}

export interface AddNodeForm {
  parentNodeId: string;
  referenceTypeId: string;
  /** Empty: the server chooses the id. */
  requestedNewNodeId: string;
  browseName: string;
  nodeClass: number;
  /** Empty: none. */
  typeDefinition: string;
}

/** What is wrong with the form, field by field; an empty object when it can be sent. */
export function addNodeProblems(form: AddNodeForm): Partial<Record<keyof AddNodeForm, string>> {
  const problems: Partial<Record<keyof AddNodeForm, string>> = {};
  const nodeId = (field: 'parentNodeId' | 'referenceTypeId' | 'requestedNewNodeId' | 'typeDefinition', expanded: boolean) => {
    const parsed = parseNodeId(form[field], expanded);
    if (!parsed.ok) problems[field] = parsed.error;
  };
  nodeId('parentNodeId', true);
  nodeId('referenceTypeId', false);
  if (form.requestedNewNodeId.trim() !== '') nodeId('requestedNewNodeId', true);
  if (form.typeDefinition.trim() !== '') nodeId('typeDefinition', true);
  else if (form.nodeClass === 1 || form.nodeClass === 2) problems.typeDefinition = 'An object or variable needs a type definition';
  const name = parseQualifiedName(form.browseName.trim());
  if (!name.ok) problems.browseName = name.error;
  else if (name.value.name === '') problems.browseName = 'Enter a browse name such as 2:Pump';
  if (!ADDABLE_NODE_CLASSES.some((c) => c.nodeClass === form.nodeClass)) problems.nodeClass = 'Choose a node class';
  return problems;
}

export function addNodeRequest(form: AddNodeForm, nodeAttributesJson: string): Record<string, unknown> {
  const optional = (text: string) => (text.trim() === '' ? NULL_NODE_ID : text.trim());
  return {
    parentNodeId: form.parentNodeId.trim(),
    referenceTypeId: form.referenceTypeId.trim(),
    requestedNewNodeId: optional(form.requestedNewNodeId),
    browseName: form.browseName.trim(),
    nodeClass: form.nodeClass,
    nodeAttributesJson,
    typeDefinition: hasTypeDefinition(form.nodeClass) ? optional(form.typeDefinition) : NULL_NODE_ID,
  };
}

export interface ReferenceForm {
  sourceNodeId: string;
  referenceTypeId: string;
  isForward: boolean;
  targetNodeId: string;
  /** 0 when not known. */
  targetNodeClass: number;
  targetServerUri: string;
}

export function referenceProblems(form: ReferenceForm): Partial<Record<keyof ReferenceForm, string>> {
  const problems: Partial<Record<keyof ReferenceForm, string>> = {};
  const source = parseNodeId(form.sourceNodeId, false);
  if (!source.ok) problems.sourceNodeId = source.error;
  const type = parseNodeId(form.referenceTypeId, false);
  if (!type.ok) problems.referenceTypeId = type.error;
  const target = parseNodeId(form.targetNodeId, true);
  if (!target.ok) problems.targetNodeId = target.error;
  return problems;
}

export const addReferenceRequest = (form: ReferenceForm): Record<string, unknown> => ({
  sourceNodeId: form.sourceNodeId.trim(),
  referenceTypeId: form.referenceTypeId.trim(),
  isForward: form.isForward,
  targetServerUri: form.targetServerUri.trim(),
  targetNodeId: form.targetNodeId.trim(),
  targetNodeClass: form.targetNodeClass,
});

export const deleteReferenceRequest = (
  reference: { sourceNodeId: string; referenceTypeId: string; isForward: boolean; targetNodeId: string },
  deleteBidirectional: boolean,
): Record<string, unknown> => ({ ...reference, deleteBidirectional });

export const deleteNodeRequest = (nodeId: string, deleteTargetReferences: boolean): Record<string, unknown> => ({
  nodeId,
  deleteTargetReferences,
});

/** The outcome of one editing operation: the service's status when the request failed, else the item's. */
export type EditOutcome = { ok: true; addedNodeId: string } | { ok: false; code: number; name: string };

export function readEditOutcome(outcome: { status: number; statusName: string; result?: unknown }): EditOutcome {
  if (!isGood(outcome.status)) return { ok: false, code: outcome.status, name: outcome.statusName };
  const result = isObject(outcome.result) ? outcome.result : {};
  const code = typeof result.statusCode === 'number' ? result.statusCode : 0x80010000;
  const name = typeof result.statusCodeName === 'string' && result.statusCodeName ? result.statusCodeName : statusName(code);
  if (!isGood(code)) return { ok: false, code, name };
  return { ok: true, addedNodeId: typeof result.addedNodeId === 'string' ? result.addedNodeId : '' };
}

/** Two node id texts that name the same node ("i=85" and "ns=0;i=85"). */
export function sameNodeId(a: string, b: string): boolean {
  if (a === b) return true;
  const left = normalizeNodeId(a);
  return left !== null && left === normalizeNodeId(b);
}

/** The bit of each attribute in the SpecifiedAttributes mask of a node's attributes structure. */
const ATTRIBUTE_BITS: Record<string, number> = {
  AccessLevel: 0x1,
  ArrayDimensions: 0x2,
  ContainsNoLoops: 0x8,
  DataType: 0x10,
  Description: 0x20,
  DisplayName: 0x40,
  EventNotifier: 0x80,
  Executable: 0x100,
  Historizing: 0x200,
  InverseName: 0x400,
  IsAbstract: 0x800,
  MinimumSamplingInterval: 0x1000,
  Symmetric: 0x8000,
  UserAccessLevel: 0x10000,
  UserExecutable: 0x20000,
  UserWriteMask: 0x40000,
  ValueRank: 0x80000,
  WriteMask: 0x100000,
  Value: 0x200000,
};

/** A field that holds more than its type's empty value: no null, zero, false, empty text, list or object. */
function holdsValue(value: unknown): boolean {
  if (value === null || value === undefined || value === 0 || value === false || value === '') return false;
  if (Array.isArray(value)) return value.length > 0;
  if (isObject(value)) return Object.values(value).some(holdsValue);
  return true;
}

/** The attributes structure inside the value JSON: the object that has a SpecifiedAttributes member. */
function attributesObject(json: unknown, depth = 0): Record<string, unknown> | null {
  if (!isObject(json) || depth > 4) return null;
  if ('SpecifiedAttributes' in json) return json;
  for (const member of Object.values(json)) {
    const found = attributesObject(member, depth + 1);
    if (found) return found;
  }
  return null;
}

/**
 * The attributes JSON with SpecifiedAttributes naming every attribute that holds a value, and every attribute
 * the user changed from `templateJson` (0 and false included), so a server applies what the user filled in (the
 * template names only the display name); bits already set stay set.
 */
export function withSpecifiedAttributes(valueJson: string, templateJson = ''): string {
  let json: unknown;
  try {
    json = JSON.parse(valueJson);
  } catch {
    return valueJson;
  }
  const attributes = attributesObject(json);
  if (!attributes) return valueJson;
  let template: Record<string, unknown> | null = null;
  try {
    template = templateJson ? attributesObject(JSON.parse(templateJson)) : null;
  } catch {
    template = null;
  }
  const changed = (name: string) => template !== null && JSON.stringify(attributes[name]) !== JSON.stringify(template[name]);
  let mask = typeof attributes.SpecifiedAttributes === 'number' ? attributes.SpecifiedAttributes : 0;
  for (const [name, bit] of Object.entries(ATTRIBUTE_BITS)) if (name in attributes && (holdsValue(attributes[name]) || changed(name))) mask |= bit;
  attributes.SpecifiedAttributes = mask >>> 0;
  return JSON.stringify(json);
}
