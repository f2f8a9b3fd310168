import { describe, expect, it } from 'vitest';
import {
  addNodeProblems,
  addNodeRequest,
  defaultReferenceType,
  deleteReferenceRequest,
  readEditOutcome,
  referenceProblems,
  sameNodeId,
  withSpecifiedAttributes,
  type AddNodeForm,
  type ReferenceForm,
} from '../src/lib/node-management';

const form = (change: Partial<AddNodeForm> = {}): AddNodeForm => ({
  parentNodeId: 'ns=0;i=85',
  referenceTypeId: 'i=35',
  requestedNewNodeId: '',
  browseName: '1:Pump',
  nodeClass: 1,
  typeDefinition: 'i=58',
  ...change,
});

describe('adding a node', () => {
  it.each([
    ['a complete object', {}, []],
    ['an empty browse name', { browseName: '' }, ['browseName']],
    ['a namespace index above 65535', { browseName: '70000:Pump' }, ['browseName']],
    ['a bad parent', { parentNodeId: 'ns=0;x=1' }, ['parentNodeId']],
    ['a bad requested id', { requestedNewNodeId: 'ns=1;i=-4' }, ['requestedNewNodeId']],
    ['an object without a type definition', { typeDefinition: '' }, ['typeDefinition']],
    ['a method without a type definition', { nodeClass: 4, typeDefinition: '' }, []],
    ['an unknown node class', { nodeClass: 3 }, ['nodeClass']],
    ['an expanded parent id', { parentNodeId: 'nsu=urn:x;s=Plant' }, []],
  ] as const)('%s', (_, change, fields) => {
    expect(Object.keys(addNodeProblems(form(change))).sort()).toEqual([...fields].sort());
  });

  it('sends the null node id for an id the server chooses and for classes without a type definition', () => {
    expect(addNodeRequest(form(), '{"UaType":22}')).toEqual({
      parentNodeId: 'ns=0;i=85',
      referenceTypeId: 'i=35',
      requestedNewNodeId: 'i=0',
      browseName: '1:Pump',
      nodeClass: 1,
      nodeAttributesJson: '{"UaType":22}',
      typeDefinition: 'i=58',
    });
    const method = addNodeRequest(form({ nodeClass: 4, requestedNewNodeId: ' ns=1;s=Run ', typeDefinition: 'i=58' }), '{}');
    expect(method.requestedNewNodeId).toBe('ns=1;s=Run');
    expect(method.typeDefinition).toBe('i=0');
  });

  it.each([
    [1, { nodeClass: 1, typeDefinitionId: 'ns=0;i=61' }, 'i=35'],
    [1, { nodeClass: 1, typeDefinitionId: 'i=61' }, 'i=35'],
    [1, { nodeClass: 1, typeDefinitionId: 'ns=0;i=58' }, 'i=47'],
    [2, { nodeClass: 1, typeDefinitionId: 'ns=0;i=61' }, 'i=47'],
    [4, { nodeClass: 1, typeDefinitionId: '' }, 'i=47'],
    [8, { nodeClass: 8, typeDefinitionId: '' }, 'i=45'],
    [64, { nodeClass: 64, typeDefinitionId: '' }, 'i=45'],
    [128, { nodeClass: 1, typeDefinitionId: 'ns=0;i=61' }, 'i=35'],
  ])('class %i under %o hangs by %s', (nodeClass, parent, expected) => {
    expect(defaultReferenceType(nodeClass, parent)).toBe(expected);
  });
});

describe('references', () => {
  const reference = (change: Partial<ReferenceForm> = {}): ReferenceForm => ({
    sourceNodeId: 'ns=1;s=Pump',
    referenceTypeId: 'i=47',
    isForward: true,
    targetNodeId: 'ns=1;s=Speed',
    targetNodeClass: 2,
    targetServerUri: '',
    ...change,
  });
  it.each([
    ['complete', {}, []],
    ['no target', { targetNodeId: '' }, ['targetNodeId']],
    ['an expanded source', { sourceNodeId: 'svr=1;i=5' }, ['sourceNodeId']],
    ['an expanded target', { targetNodeId: 'svr=1;nsu=urn:x;i=5' }, []],
    ['a bad reference type', { referenceTypeId: 'HasComponent' }, ['referenceTypeId']],
  ] as const)('%s', (_, change, fields) => {
    expect(Object.keys(referenceProblems(reference(change))).sort()).toEqual([...fields].sort());
  });

  it('deletes one direction or both', () => {
    const ref = { sourceNodeId: 'a', referenceTypeId: 'i=47', isForward: false, targetNodeId: 'b' };
    expect(deleteReferenceRequest(ref, false)).toEqual({ ...ref, deleteBidirectional: false });
  });
});

describe('edit outcomes', () => {
  it.each([
    ['the service refused', { status: 0x800b0000, statusName: 'BadServiceUnsupported', result: {} }, { ok: false, code: 0x800b0000, name: 'BadServiceUnsupported' }],
    ['the item refused', { status: 0, statusName: 'Good', result: { statusCode: 0x805e0000, statusCodeName: 'BadNodeIdExists' } }, { ok: false, code: 0x805e0000, name: 'BadNodeIdExists' }],
    ['the item refused without a name', { status: 0, statusName: 'Good', result: { statusCode: 0x801f0000 } }, { ok: false, code: 0x801f0000, name: 'BadUserAccessDenied' }],
    ['a node added', { status: 0, statusName: 'Good', result: { statusCode: 0, statusCodeName: 'Good', addedNodeId: 'ns=1;i=7' } }, { ok: true, addedNodeId: 'ns=1;i=7' }],
    ['a reference deleted', { status: 0, statusName: 'Good', result: { statusCode: 0, statusCodeName: 'Good' } }, { ok: true, addedNodeId: '' }],
    ['an answer without an item', { status: 0, statusName: 'Good', result: {} }, { ok: false, code: 0x80010000, name: 'BadUnexpectedError' }],
  ])('%s', (_, outcome, expected) => {
    expect(readEditOutcome(outcome)).toEqual(expected);
  });
});

describe('node ids', () => {
  it.each([
    ['i=85', 'ns=0;i=85', true],
    ['ns=1;s=A', 'ns=1;s=A', true],
    ['ns=1;s=A', 'ns=2;s=A', false],
    ['not an id', 'ns=0;i=85', false],
  ])('%s and %s', (a, b, same) => {
    expect(sameNodeId(a, b)).toBe(same);
  });
});

describe('specified attributes', () => {
  const variable = (body: Record<string, unknown>) => JSON.stringify({ UaType: 22, Value: { UaTypeId: 'i=357', UaBody: body } });
  const maskOf = (json: string) => (JSON.parse(json) as { Value: { UaBody: { SpecifiedAttributes: number } } }).Value.UaBody.SpecifiedAttributes;
  it.each([
    ['the template of an object', { SpecifiedAttributes: 64, DisplayName: { Text: 'Pump' }, Description: {}, WriteMask: 0, EventNotifier: 0 }, 0x40],
    ['a description filled in', { SpecifiedAttributes: 64, DisplayName: { Text: 'Pump' }, Description: { Locale: '', Text: 'Main pump' } }, 0x60],
    [
      'the template of a variable',
      { SpecifiedAttributes: 64, DisplayName: { Text: 'Speed' }, DataType: 'i=24', ValueRank: -1, AccessLevel: 97, Historizing: false, Value: null },
      0x40 | 0x10 | 0x80000 | 0x1,
    ],
    ['a value and array dimensions', { SpecifiedAttributes: 0, Value: { UaType: 11, Value: 2.5 }, ArrayDimensions: [3] }, 0x200000 | 0x2],
    ['bits set by hand stay', { SpecifiedAttributes: 0x100000, WriteMask: 0 }, 0x100000],
  ])('%s', (_, body, mask) => {
    expect(maskOf(withSpecifiedAttributes(variable(body)))).toBe(mask);
  });

  // Set to 0 or false by the user: changed from the template, so specified although it holds an empty value.
  const template = { SpecifiedAttributes: 64, DisplayName: { Text: 'Speed' }, DataType: 'i=24', ValueRank: -1, AccessLevel: 97, WriteMask: 0, Historizing: true, MinimumSamplingInterval: 250 };
  it.each([
    ['nothing changed', {}, 0x40 | 0x10 | 0x80000 | 0x1 | 0x200 | 0x1000],
    ['AccessLevel and MinimumSamplingInterval set to 0', { AccessLevel: 0, MinimumSamplingInterval: 0 }, 0x40 | 0x10 | 0x80000 | 0x1 | 0x200 | 0x1000],
    ['Historizing set to false, ValueRank to 0', { Historizing: false, ValueRank: 0 }, 0x40 | 0x10 | 0x80000 | 0x1 | 0x200 | 0x1000],
    ['WriteMask left at 0', { WriteMask: 0 }, 0x40 | 0x10 | 0x80000 | 0x1 | 0x200 | 0x1000],
  ])('against the template: %s', (_, change, mask) => {
    expect(maskOf(withSpecifiedAttributes(variable({ ...template, ...change }), variable(template)))).toBe(mask);
  });

  it('leaves text that is no attributes structure alone', () => {
    expect(withSpecifiedAttributes('not json')).toBe('not json');
    expect(withSpecifiedAttributes('{"UaType":6,"Value":1}')).toBe('{"UaType":6,"Value":1}');
  });
});
