import { describe, expect, it } from 'vitest';
import {
  checkValueRank,
  editToVariantJson,
  emptyEditValue,
  formatScalar,
  fromEditValue,
  parseDateTime,
  parseScalar,
  readVariant,
  toEditValue,
  toSchemaEdit,
  fromSchemaEdit,
  optionIsSet,
  setOption,
  byteStringOptionIsSet,
  setByteStringOption,
  newArrayElement,
  editSchemaId,
  readDataValueMeta,
  localTimeText,
  problemText,
  type TypeSchema,
} from '../src/lib/value-forms';

describe('scalar text to page value JSON', () => {
  const accepted: [number, string, unknown][] = [
    [1, 'true', true],
    [1, 'FALSE', false],
    [1, '1', true],
    [2, '-128', -128],
    [2, '127', 127],
    [3, '255', 255],
    [4, '-32768', -32768],
    [5, '65535', 65535],
    [6, ' -2147483648 ', -2147483648],
    [7, '4294967295', 4294967295],
    [8, '-9223372036854775808', '-9223372036854775808'],
    [9, '18446744073709551615', '18446744073709551615'],
    [10, '3.4028234663852886e38', 3.4028234663852886e38],
    [10, 'NaN', 'NaN'],
    [11, '-Infinity', '-Infinity'],
    [11, '1e-300', 1e-300],
    [11, '.5', 0.5],
    [11, '-0', -0],
    [12, '  spaces kept  ', '  spaces kept  '],
    [12, '', ''],
    [13, '2024-05-01T12:00:00.1234567Z', '2024-05-01T12:00:00.1234567Z'],
    [13, '2024-05-01T14:00:00+02:00', '2024-05-01T12:00:00.000Z'],
    [13, '0001-01-01T00:00:00Z', '0001-01-01T00:00:00Z'],
    [14, '09087e75-8e5e-499b-954f-f2a9603db28a', '09087E75-8E5E-499B-954F-F2A9603DB28A'],
    [15, 'AAEC', 'AAEC'],
    [15, '', ''],
    [17, 'i=85', 'ns=0;i=85'],
    [18, 'svr=1;ns=2;s=A', 'svr=1;ns=2;s=A'],
    [19, 'Good', {}],
    [19, 'BadTypeMismatch', { Code: 0x80740000, Symbol: 'BadTypeMismatch' }],
    [19, '0x80740000', { Code: 0x80740000, Symbol: 'BadTypeMismatch' }],
    [20, '2:Pump', '2:Pump'],
    [20, '0:Pump', 'Pump'],
  ];
  it.each(accepted)('type %i takes %j', (typeId, text, value) => {
    const checked = parseScalar(typeId, text);
    expect(checked).toEqual({ ok: true, value });
  });

  const refused: [number, string, RegExp][] = [
    [1, 'yes', /true or false/],
    [2, '128', /SByte takes -128 to 127/],
    [2, '-129', /-128 to 127/],
    [3, '-1', /Byte takes 0 to 255/],
    [6, '2147483648', /Int32 takes/],
    [6, '1.5', /whole number/],
    [6, '1e3', /whole number/],
    [6, '', /whole number/],
    [7, '4294967296', /UInt32 takes/],
    [8, '9223372036854775808', /Int64 takes/],
    [9, '-1', /UInt64 takes/],
    [9, '18446744073709551616', /UInt64 takes/],
    [10, '3.5e38', /out of range/],
    [10, 'inf', /needs a number/],
    [11, '1e309', /out of range/],
    [11, '0x10', /needs a number/],
    [13, '2024-02-30T00:00:00Z', /valid date/],
    [13, '2024-02-30', /valid date/],
    [13, '1500-01-01T00:00:00Z', /1601 to 9999/],
    [13, 'yesterday', /ISO 8601/],
    [14, '09087e75-8e5e-499b-954f', /8-4-4-4-12/],
    [15, 'A', /Base64/],
    [17, 'ns=1;x=5', /i=, s=, g= or b=/],
    [17, 'svr=1;i=5', /server index/],
    [19, 'BadNonsense', /StatusCode takes/],
    [20, '70000:A', /namespace index/],
  ];
  it.each(refused)('type %i refuses %j', (typeId, text, error) => {
    const checked = parseScalar(typeId, text);
    expect(checked.ok).toBe(false);
    if (!checked.ok) expect(checked.error).toMatch(error);
  });

  it('reads a DateTime without zone as local time', () => {
    const checked = parseDateTime('2024-05-01 12:30');
    expect(checked).toEqual({ ok: true, value: new Date(2024, 4, 1, 12, 30).toISOString() });
  });
});

describe('values in the editor and back', () => {
  it.each([
    [6, 42, '42'],
    [9, '18446744073709551615', '18446744073709551615'],
    [11, -0, '-0'],
    [1, false, 'false'],
    [19, {}, 'Good'],
    [19, { Code: 0x80740000, Symbol: 'BadTypeMismatch' }, 'BadTypeMismatch'],
    [12, null, ''],
  ])('shows type %i value %j as %j', (typeId, value, text) => {
    expect(formatScalar(typeId, value)).toBe(text);
  });

  it('round-trips every element of an array and reports the first wrong element by its index', () => {
    const edit = toEditValue(4, [1, 2, 3], true);
    expect(fromEditValue(edit)).toEqual({ ok: true, value: [1, 2, 3] });
    if (edit.kind !== 'array') throw new Error('expected an array');
    edit.items[1] = { kind: 'scalar', typeId: 4, text: '40000' };
    edit.items[2] = { kind: 'scalar', typeId: 4, text: 'x' };
    expect(fromEditValue(edit)).toEqual({ ok: false, error: 'Int16 takes -32768 to 32767', path: '[1]' });
  });

  it('writes a LocalizedText with its locale only when one is given', () => {
    expect(fromEditValue({ kind: 'localizedText', locale: '', text: 'Pump' })).toEqual({ ok: true, value: { Text: 'Pump' } });
    expect(fromEditValue(toEditValue(21, { Locale: 'de', Text: 'Pumpe' }, false))).toEqual({
      ok: true,
      value: { Locale: 'de', Text: 'Pumpe' },
    });
  });

  it('edits structures as JSON and says why the text is not JSON', () => {
    const value = { UaTypeId: 'ns=2;i=3001', Speed: 5 };
    expect(fromEditValue(toEditValue(22, value, false))).toEqual({ ok: true, value });
    const broken = fromEditValue({ kind: 'json', typeId: 22, text: '{"Speed":' });
    expect(broken.ok).toBe(false);
  });

  it('builds the Variant JSON of a write, keeping the dimensions of a matrix', () => {
    expect(editToVariantJson({ kind: 'scalar', typeId: 8, text: '-5' }, 8)).toEqual({ ok: true, value: '{"UaType":8,"Value":"-5"}' });
    const matrix = toEditValue(6, [1, 2, 3, 4], true);
    expect(editToVariantJson(matrix, 6, [2, 2])).toEqual({ ok: true, value: '{"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]}' });
    expect(editToVariantJson({ kind: 'scalar', typeId: 3, text: '256' }, 3).ok).toBe(false);
  });

  it('reads the Variant members of a Variant or DataValue', () => {
    expect(readVariant({ UaType: 11, Value: 1.5, Status: {}, SourceTimestamp: '2024-01-01T00:00:00Z' })).toEqual({
      typeId: 11,
      value: 1.5,
      isArray: false,
      dimensions: undefined,
    });
    expect(readVariant({ UaType: 12 })).toEqual({ typeId: 12, value: null, isArray: false, dimensions: undefined });
    expect(readVariant({})).toBeNull();
  });

  it('checks the value rank before a write', () => {
    const scalar = emptyEditValue(6);
    const array = toEditValue(6, [], true);
    expect(checkValueRank(scalar, -1).ok).toBe(true);
    expect(checkValueRank(array, -1).ok).toBe(false);
    expect(checkValueRank(scalar, 1).ok).toBe(false);
    expect(checkValueRank(array, 1).ok).toBe(true);
    expect(checkValueRank(scalar, -2).ok && checkValueRank(array, -2).ok).toBe(true);
  });

  it('offers a valid empty element for every type with a text form', () => {
    for (let typeId = 1; typeId <= 20; typeId++) {
      const checked = fromEditValue(emptyEditValue(typeId));
      expect(checked.ok, `type ${typeId}`).toBe(true);
    }
  });
});

describe('structures through their type schemas', () => {
  const schemas: TypeSchema[] = [
    {
      id: 'ns=2;i=3001',
      name: 'PumpSetting',
      kind: 'optionalStructure',
      variantType: 22,
      fields: [
        { name: 'Speed', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false },
        { name: 'Mode', dataTypeId: 'ns=2;i=3002', isArray: false, isOptional: false },
        { name: 'Limits', dataTypeId: 'ns=2;i=3003', isArray: false, isOptional: true },
        { name: 'Tags', dataTypeId: 'ns=0;i=12', isArray: true, isOptional: false },
      ],
    },
    { id: 'ns=2;i=3002', name: 'PumpMode', kind: 'enum', variantType: 6, enumValues: [{ name: 'Off', value: '0' }, { name: 'Run', value: '1' }] },
    {
      id: 'ns=2;i=3003',
      name: 'Range',
      kind: 'structure',
      variantType: 22,
      fields: [
        { name: 'Low', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false },
        { name: 'High', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false },
      ],
    },
    { id: 'ns=0;i=11', name: 'Double', kind: 'number', variantType: 11 },
    { id: 'ns=0;i=12', name: 'String', kind: 'string', variantType: 12 },
    {
      id: 'ns=2;i=3004',
      name: 'Choice',
      kind: 'union',
      variantType: 22,
      fields: [
        { name: 'A', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false, unionSwitchValue: 1 },
        { name: 'B', dataTypeId: 'ns=0;i=12', isArray: false, isOptional: false, unionSwitchValue: 2 },
      ],
    },
  ];

  it('edits every field and writes the structure with its type id, leaving an absent optional field out', () => {
    const value = { UaTypeId: 'ns=2;i=3001', Speed: 1.5, Mode: 'Run_1', Tags: ['a'] };
    const edit = toSchemaEdit('ns=2;i=3001', value, false, schemas);
    expect(edit.kind).toBe('structure');
    expect(fromSchemaEdit(edit)).toEqual({ ok: true, value });
  });

  it('writes a present optional nested structure without a type id of its own', () => {
    const edit = toSchemaEdit('ns=2;i=3001', { Speed: 0, Mode: 'Off_0', Tags: [] }, false, schemas);
    if (edit.kind !== 'structure') throw new Error('expected a structure');
    const limits = edit.fields[2];
    limits.present = true;
    if (limits.edit.kind !== 'structure') throw new Error('expected a nested structure');
    limits.edit.fields[0].edit = { kind: 'scalar', typeId: 11, text: '1' };
    limits.edit.fields[1].edit = { kind: 'scalar', typeId: 11, text: 'high' };
    expect(fromSchemaEdit(edit)).toEqual({ ok: false, error: 'Double needs a number', path: '.Limits.High' });
    limits.edit.fields[1].edit = { kind: 'scalar', typeId: 11, text: '9' };
    expect(fromSchemaEdit(edit)).toEqual({
      ok: true,
      value: { UaTypeId: 'ns=2;i=3001', Speed: 0, Mode: 'Off_0', Limits: { Low: 1, High: 9 }, Tags: [] },
    });
  });

  it('refuses an enumeration field that names no value, and a union with two chosen fields', () => {
    const edit = toSchemaEdit('ns=2;i=3001', { Speed: 0, Mode: 'Fast_7', Tags: [] }, false, schemas);
    expect(fromSchemaEdit(edit)).toMatchObject({ ok: false, path: '.Mode' });
    const union = toSchemaEdit('ns=2;i=3004', { B: 'x' }, false, schemas);
    expect(fromSchemaEdit(union)).toEqual({ ok: true, value: { UaTypeId: 'ns=2;i=3004', B: 'x' } });
    if (union.kind !== 'structure') throw new Error('expected a union');
    union.fields[0].present = true;
    union.fields[0].edit = { kind: 'scalar', typeId: 11, text: '1' };
    expect(fromSchemaEdit(union)).toMatchObject({ ok: false, error: 'A union holds one of its fields' });
  });

  it('writes a structure value in the Variant form of a write', () => {
    const edit = toSchemaEdit('ns=2;i=3003', { Low: 0, High: 1 }, false, schemas);
    expect(editToVariantJson(edit, 22)).toEqual({ ok: true, value: '{"UaType":22,"Value":{"UaTypeId":"ns=2;i=3003","Low":0,"High":1}}' });
  });
});

describe('arrays of structures', () => {
  const schemas: TypeSchema[] = [
    {
      id: 'ns=2;s=Record',
      name: 'Record',
      kind: 'structure',
      variantType: 22,
      fields: [
        { name: 'Id', dataTypeId: 'ns=0;i=6', isArray: false, isOptional: false },
        { name: 'Samples', dataTypeId: 'ns=0;i=11', isArray: true, isOptional: false },
        { name: 'Level', dataTypeId: 'ns=2;s=Level', isArray: false, isOptional: false },
        { name: 'Parts', dataTypeId: 'ns=2;s=Part', isArray: true, isOptional: false },
      ],
    },
    { id: 'ns=2;s=Part', name: 'Part', kind: 'structure', variantType: 22, fields: [{ name: 'Name', dataTypeId: 'ns=0;i=12', isArray: false, isOptional: false }] },
    { id: 'ns=2;s=Level', name: 'Level', kind: 'enum', variantType: 6, enumValues: [{ name: 'Low', value: '0' }, { name: 'High', value: '1' }] },
    { id: 'ns=0;i=6', name: 'Int32', kind: 'number', variantType: 6 },
    { id: 'ns=0;i=11', name: 'Double', kind: 'number', variantType: 11 },
    { id: 'ns=0;i=12', name: 'String', kind: 'string', variantType: 12 },
  ];
  const element = (id: number) => ({ UaTypeId: 'ns=2;s=Record', Id: id, Samples: [1.5], Level: 'High_1', Parts: [{ Name: `p${id}` }] });

  it('edits each element as a form; top elements carry their type id, nested ones do not', () => {
    const edit = toSchemaEdit('ns=2;s=Record', [element(1), element(2)], true, schemas);
    if (edit.kind !== 'array') throw new Error('expected an array');
    expect(edit.items.map((item) => item.kind)).toEqual(['structure', 'structure']);
    expect(fromSchemaEdit(edit)).toEqual({ ok: true, value: [element(1), element(2)] });
    expect(editToVariantJson(edit, 22)).toEqual({ ok: true, value: JSON.stringify({ UaType: 22, Value: [element(1), element(2)] }) });
  });

  it.each([
    ['an array read as ExtensionObject', 'ns=2;s=Record', 'ns=0;i=22', 'ns=2;s=Record'],
    ['a structure of a subtype', 'ns=2;s=Part', 'ns=2;s=Record', 'ns=2;s=Record'],
    ['a value of the declared type', 'ns=0;i=6', 'ns=0;i=6', 'ns=0;i=6'],
    ['a type without schema', 'ns=3;i=1', 'ns=3;i=2', ''],
  ])('edits %s with the right schema', (_, declared, runtime, expected) => {
    const withExtensionObject = [...schemas, { id: 'ns=0;i=22', name: 'ExtensionObject', kind: 'extensionObject', variantType: 22 }];
    expect(editSchemaId(declared, runtime, withExtensionObject)).toBe(expected);
  });

  it('adds a valid element with every field, and names a wrong field by its index and path', () => {
    const edit = toSchemaEdit('ns=2;s=Record', [], true, schemas);
    if (edit.kind !== 'array') throw new Error('expected an array');
    const added = newArrayElement(edit);
    edit.items.push(added);
    expect(fromSchemaEdit(edit)).toEqual({ ok: true, value: [{ UaTypeId: 'ns=2;s=Record', Id: 0, Samples: [], Level: 'Low_0', Parts: [] }] });
    if (added.kind !== 'structure') throw new Error('expected a structure');
    const parts = added.fields[3].edit;
    if (parts.kind !== 'array') throw new Error('expected the nested array');
    parts.items.push(newArrayElement(parts));
    expect(fromSchemaEdit(edit)).toMatchObject({ ok: true, value: [{ Parts: [{ Name: '' }] }] });
    added.fields[0].edit = { kind: 'scalar', typeId: 6, text: '1.5' };
    expect(fromSchemaEdit(edit)).toEqual({ ok: false, error: 'Int32 needs a whole number', path: '[0].Id' });
  });
});

describe('option sets stored in ByteStrings', () => {
  it.each([
    ['', '1', true, 16, 'AQA='],
    ['AQA=', '512', true, 16, 'AQI='],
    ['AQI=', '1', false, 16, 'AAI='],
    ['not base64', '4', true, 8, 'BA=='],
    ['AQ==', '256', true, 8, 'AQE='],
  ])('%s with option %s set to %s (%i bits) gives %s', (bytes, option, set, width, result) => {
    expect(setByteStringOption(bytes, option, set, width)).toBe(result);
    expect(byteStringOptionIsSet(result, option)).toBe(set);
  });

  it('reads the bits of the fixture value Bit0 | Bit2 | Bit9', () => {
    const set = ['1', '2', '4', '8', '512'].map((option) => byteStringOptionIsSet('BQI=', option));
    expect(set).toEqual([true, false, true, false, true]);
  });

  it('builds an option-set form from a schema whose semantic is stored in a ByteString', () => {
    const semantic = { kind: 'optionSet' as const, name: 'Flags', bitWidth: 16, signed: false, storage: 'byteString' as const, options: [{ name: 'A', value: '1' }] };
    const schemas: TypeSchema[] = [
      {
        id: 'ns=2;s=Flags',
        name: 'Flags',
        kind: 'structure',
        variantType: 22,
        integerSemantic: semantic,
        fields: [
          { name: 'Value', dataTypeId: 'ns=0;i=15', isArray: false, isOptional: false },
          { name: 'ValidBits', dataTypeId: 'ns=0;i=15', isArray: false, isOptional: false },
        ],
      },
      { id: 'ns=0;i=15', name: 'ByteString', kind: 'byteString', variantType: 15 },
    ];
    const edit = toSchemaEdit('ns=2;s=Flags', { Value: 'AQA=', ValidBits: '/wM=' }, false, schemas);
    expect(edit).toMatchObject({ kind: 'structure', optionSet: semantic });
  });
});

describe('option sets stored in integers', () => {
  it.each([
    ['0', '4', true, '4'],
    ['5', '4', true, '5'],
    ['5', '4', false, '1'],
    ['x', '2', true, '2'],
    ['18446744073709551615', '9223372036854775808', false, '9223372036854775807'],
  ])('%s with option %s set to %s gives %s', (text, option, set, result) => {
    expect(setOption(text, option, set)).toBe(result);
    expect(optionIsSet(result, option)).toBe(set);
  });
});

describe('data value status and timestamps', () => {
  it('reads status and both timestamps, Good when the status is left out', () => {
    expect(readDataValueMeta({ UaType: 11, Value: 1, Status: { Code: 2150891520, Symbol: 'BadNodeIdUnknown' }, SourceTimestamp: 'a', ServerTimestamp: 'b' }))
      .toEqual({ status: 0x80340000, statusName: 'BadNodeIdUnknown', sourceTimestamp: 'a', serverTimestamp: 'b' });
    expect(readDataValueMeta({ UaType: 11, Value: 1, Status: {} })).toEqual({ status: 0 });
    expect(readDataValueMeta(null)).toEqual({ status: 0 });
  });

  it('shows a DateTime as local time with milliseconds', () => {
    const iso = '2024-05-01T12:00:00.1256789Z';
    const local = new Date('2024-05-01T12:00:00.125Z');
    const pad = (n: number) => String(n).padStart(2, '0');
    const expected =
      `${local.getFullYear()}-${pad(local.getMonth() + 1)}-${pad(local.getDate())} ` +
      `${pad(local.getHours())}:${pad(local.getMinutes())}:${pad(local.getSeconds())}.125`;
    expect(localTimeText(iso)).toBe(expected);
    expect(localTimeText('not a date')).toBe('not a date');
  });
});

describe('a check that fails says where', () => {
  it.each([
    ['', 'Double needs a number', 'Double needs a number'],
    ['[3]', 'Double needs a number', 'element 3: Double needs a number'],
    ['.Speed', 'Double needs a number', 'field Speed: Double needs a number'],
    ['[0].Limits.High', 'Int32 needs a whole number', 'element 0, field Limits, field High: Int32 needs a whole number'],
    ['.Samples[2]', 'Int32 needs a whole number', 'field Samples, element 2: Int32 needs a whole number'],
  ])('%j', (path, error, text) => {
    expect(problemText({ path, error })).toBe(text);
  });
});
