import { describe, expect, it } from 'vitest';
import { accessLevelBits, attributeRow, attributesOf, shownAttributes, writeAccess } from '../src/lib/address-space';
import { eventValueText, eventValueType, NODE_ID_TYPE } from '../src/lib/events';
import { localClockText } from '../src/lib/value-forms';
import { displayNameText, nameWithId, NodeNames, standardName } from '../src/lib/node-names';

const good = (valueText: string) => ({ status: 0, statusName: 'Good', valueText });
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('attributes of a node class', () => {
  const names = (nodeClass: number) => attributesOf(nodeClass).map(([, name]) => name);
  it.each([
    [1, ['EventNotifier'], ['IsAbstract', 'Symmetric', 'InverseName', 'Executable', 'Value']],
    [2, ['Value', 'DataType', 'AccessLevel', 'UserAccessLevel', 'AccessLevelEx', 'Historizing'], ['IsAbstract', 'Symmetric', 'InverseName', 'Executable', 'EventNotifier']],
    [4, ['Executable', 'UserExecutable'], ['IsAbstract', 'Value', 'EventNotifier']],
    [8, ['IsAbstract'], ['Symmetric', 'Value', 'Executable']],
    [16, ['IsAbstract', 'Value', 'DataType', 'ValueRank'], ['AccessLevel', 'Executable']],
    [32, ['IsAbstract', 'Symmetric', 'InverseName'], ['Value', 'EventNotifier']],
    [64, ['IsAbstract', 'DataTypeDefinition'], ['Value', 'Symmetric']],
    [128, ['ContainsNoLoops', 'EventNotifier'], ['IsAbstract', 'Value']],
  ])('node class %i has its own attributes and not the others', (nodeClass, has, lacks) => {
    expect(names(nodeClass)).toEqual(expect.arrayContaining(['NodeId', 'NodeClass', 'BrowseName', 'DisplayName', 'Description', 'WriteMask', 'RolePermissions', ...has]));
    for (const name of lacks) expect(names(nodeClass)).not.toContain(name);
  });

  it('reads every attribute of a node of unknown class', () => {
    expect(attributesOf(0)).toHaveLength(27);
  });
});

describe('attribute rows', () => {
  it.each([
    ['a value with a bad status shows that status, not the service status', 24, good('BadAttributeIdInvalid (0x80350000)'), { value: '', status: 0x80350000, statusName: 'BadAttributeIdInvalid' }],
    ['an access error is the attribute status', 18, good('BadUserAccessDenied (0x801F0000)'), { value: '', status: 0x801f0000, statusName: 'BadUserAccessDenied' }],
    ['a failed Read keeps the service status', 4, { status: 0x80340000, statusName: 'BadNodeIdUnknown' }, { value: '', status: 0x80340000 }],
    ['a plain value is Good', 4, good('Pump'), { value: 'Pump', status: 0, statusName: 'Good' }],
    ['a quoted name without its quotes', 3, good('"2:Pump"'), { value: '2:Pump', status: 0 }],
    ['the Value shows its value and type', 13, good('{"UaType":11,"Value":42.5}'), { value: '42.5', dataType: 'Double', status: 0 }],
    ['an array Value', 13, good('{"UaType":6,"Value":[1,2,3]}'), { value: '[1, 2, 3]', dataType: 'Int32[]' }],
    ['an uncertain Value shows its status', 13, good('{"UaType":7,"Value":3,"Status":{"Code":1083441152,"Symbol":"UncertainLastUsableValue"}}'), { value: '3', dataType: 'UInt32', status: 0x40940000, statusName: 'UncertainLastUsableValue' }],
    ['a Value without value', 13, good('{}'), { value: 'No value', dataType: '' }],
    ['a Value not in the DataValue form', 13, good('12.5'), { value: '12.5', dataType: '', status: 0 }],
    ['DataType as a quoted node id', 14, good('"i=11"'), { value: 'i=11', nodeId: 'i=11' }],
    ['DataType as bare text', 14, good('ns=2;i=3003'), { value: 'ns=2;i=3003', nodeId: 'ns=2;i=3003' }],
  ])('%s', (_case, id, outcome, expected) => {
    expect(attributeRow(id, 'name', outcome)).toMatchObject(expected);
  });

  it('leaves out the attributes the server says the node lacks', () => {
    const rows = [
      attributeRow(4, 'DisplayName', good('en:Pump')),
      attributeRow(24, 'RolePermissions', good('BadAttributeIdInvalid (0x80350000)')),
      attributeRow(18, 'UserAccessLevel', good('BadUserAccessDenied (0x801F0000)')),
    ];
    expect(shownAttributes(rows).map((row) => row.name)).toEqual(['DisplayName', 'UserAccessLevel']);
  });
});

describe('node names', () => {
  it.each([
    ['ns=0;i=47', 'HasComponent'],
    ['i=35', 'Organizes'],
    ['i=11', 'Double'],
    ['ns=0;i=24', 'BaseDataType'],
    ['i=2041', 'BaseEventType'],
    ['ns=2;i=47', undefined],
    ['not a node id', undefined],
  ])('%s is %s', (nodeId, name) => {
    expect(standardName(nodeId)).toBe(name);
  });

  it.each([
    ['en:Pump', 'Pump'],
    ['de-DE:Kessel', 'Kessel'],
    ['Pump', 'Pump'],
    ['Ratio 1:2', 'Ratio 1:2'],
  ])('the DisplayName text %j reads %j', (text, name) => {
    expect(displayNameText(text)).toBe(name);
  });

  it('writes the id beside a name, the bare id without one', () => {
    expect(nameWithId('Double', 'i=11')).toBe('Double (i=11)');
    expect(nameWithId(undefined, 'ns=2;i=9')).toBe('ns=2;i=9');
  });

  it('reads a name it does not know once, tells the listeners, and forgets it with the session', async () => {
    const reads: string[] = [];
    const names = new NodeNames(async (nodeId) => {
      reads.push(nodeId);
      return nodeId === 'ns=2;i=3003' ? 'InteropEventType' : null;
    });
    let heard = 0;
    names.subscribe(() => ++heard);
    expect(names.nameOf('i=47')).toBe('HasComponent');
    expect(names.nameOf('ns=2;i=3003')).toBeUndefined();
    expect(names.nameOf('ns=2;i=3003')).toBeUndefined();
    expect(names.nameOf('ns=2;i=1')).toBeUndefined();
    await tick();
    expect(reads).toEqual(['ns=2;i=3003', 'ns=2;i=1']);
    expect(heard).toBe(1);
    expect(names.nameOf('ns=2;i=3003')).toBe('InteropEventType');
    expect(names.nameOf('ns=2;i=1')).toBeUndefined();
    expect(reads).toHaveLength(2);

    names.clear();
    expect(names.nameOf('ns=2;i=3003')).toBeUndefined();
    await tick();
    expect(reads).toHaveLength(3);
  });

  it('drops a name whose read started before the session changed', async () => {
    let answer: (name: string) => void = () => {};
    const names = new NodeNames(() => new Promise((resolve) => (answer = resolve)));
    names.nameOf('ns=2;i=5');
    names.clear();
    answer('Old');
    await tick();
    expect(names.nameOf('ns=2;i=5')).toBeUndefined();
  });
});

describe('event fields that name a node', () => {
  it.each([
    [{ UaType: 17, Value: 'ns=2;i=3003' }, NODE_ID_TYPE, 'ns=2;i=3003'],
    [{ value: { UaType: 17, Value: 'i=2041' } }, NODE_ID_TYPE, 'i=2041'],
    [{ UaType: 5, Value: 500 }, 5, '500'],
    [null, null, ''],
  ])('%j is of type %s and reads %j', (json, type, text) => {
    expect(eventValueType(json)).toBe(type);
    expect(eventValueText(json)).toBe(text);
  });
});

describe('write access', () => {
  it.each([
    ['CurrentRead, CurrentWrite · 0x03', 3],
    ['CurrentRead · 0x01', 1],
    ['None · 0x00', 0],
    ['CurrentRead, CurrentWrite + unknown 0x80 · 0x83', 0x83],
    ['BadAttributeIdInvalid (0x80350000)', null],
    ['3', null],
    [undefined, null],
  ])('the AccessLevel text %j has the bits %s', (text, bits) => {
    expect(accessLevelBits(text)).toBe(bits);
  });

  const rw = 'CurrentRead, CurrentWrite · 0x03';
  const ro = 'CurrentRead · 0x01';
  it.each([
    ['both allow writing', rw, rw, true, ''],
    ['the node is read-only', ro, ro, false, 'Read-only: its AccessLevel does not allow writing the value.'],
    ['the node is read-only whatever the user may', ro, rw, false, 'Read-only: its AccessLevel does not allow writing the value.'],
    ['the user may not write', rw, ro, false, 'Read-only for this user: its UserAccessLevel does not allow writing the value.'],
    ['nothing known', undefined, undefined, true, ''],
    ['the user level unreadable', rw, 'BadUserAccessDenied (0x801F0000)', true, ''],
  ])('%s', (_case, level, user, writable, reason) => {
    const access = writeAccess(level, user);
    expect(access.writable).toBe(writable);
    expect(access.writable ? '' : access.reason).toBe(reason);
  });
});

describe('clock text of a timestamp', () => {
  const now = new Date(2025, 2, 14, 12, 0, 0);
  const iso = (date: Date) => date.toISOString();
  it.each([
    ['today: the time of day', iso(new Date(2025, 2, 14, 9, 5, 3, 42)), '09:05:03.042'],
    ['another day: date and time', iso(new Date(2025, 2, 13, 23, 59, 59, 999)), '2025-03-13 23:59:59.999'],
    ['no date: unchanged', 'soon', 'soon'],
  ])('%s', (_case, text, shown) => {
    expect(localClockText(text, now)).toBe(shown);
  });
});
