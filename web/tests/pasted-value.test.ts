import { describe, expect, it } from 'vitest';
import { jsonSyntaxError, pastedValueProblem, type PasteTarget } from '../src/lib/pasted-value';
import type { TypeSchema } from '../src/lib/value-forms';

const builtin = (id: number, name: string): TypeSchema => ({ id: `ns=0;i=${id}`, name, kind: 'builtin', variantType: id });
const schemas: TypeSchema[] = [
  builtin(1, 'Boolean'),
  builtin(6, 'Int32'),
  builtin(11, 'Double'),
  builtin(12, 'String'),
  {
    id: 'ns=2;i=3001',
    name: 'PumpRecord',
    kind: 'structure',
    variantType: 22,
    fields: [
      { name: 'Name', dataTypeId: 'ns=0;i=12', isArray: false, isOptional: false },
      { name: 'Speed', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false },
      { name: 'Samples', dataTypeId: 'ns=0;i=6', isArray: true, isOptional: false },
    ],
  },
];
const doubles: PasteTarget = { typeId: 11, schemaId: 'ns=0;i=11', schemas, isArray: true };
const record: PasteTarget = { typeId: 22, schemaId: 'ns=2;i=3001', schemas, isArray: false };
const records: PasteTarget = { ...record, isArray: true };

describe('a pasted value says where it fails', () => {
  it.each([
    ['{"a": 1,}', 'line 1, column 9: unexpected "}"; a member name in double quotes is expected'],
    ['[1, 2\n 3]', 'line 2, column 2: unexpected "3"; "," or "]" is expected'],
    ['{\n  "Speed": 1.5\n  "Name": "x"\n}', 'line 3, column 3: unexpected "\\""; "," or "}" is expected'],
    ['[1, 2', 'line 1, column 6: the text ends; "," or "]" is expected'],
    ['"open', 'line 1, column 6: a string is not closed with "'],
    ["{'Speed': 1}", 'line 1, column 2: unexpected "\'"; a member name in double quotes is expected'],
    ['tru', 'line 1, column 1: unexpected "t"; a value is expected'],
    ['1 2', 'line 1, column 3: unexpected "2" after the value'],
  ])('syntax of %j', (text, where) => {
    expect(jsonSyntaxError(text)).toBe(`Not valid JSON at ${where}`);
  });

  it('valid JSON has no syntax error', () => {
    for (const text of ['{}', '[]', ' {"a": [1, -2.5e3, true, null, "x\\u00e9\\n"]} ', '0', '"text"'])
      expect(jsonSyntaxError(text), text).toBeNull();
  });

  it.each([
    ['raw', '[1, 2, 3, "fast"]', doubles, 'element 3: Double needs a number'],
    ['raw', '[1, 2, true]', doubles, 'element 2: Double needs a number'],
    ['raw', '{"Name": "P1", "Speed": "fast", "Samples": []}', record, 'field Speed: Double needs a number'],
    ['raw', '{"Name": 7, "Speed": 1}', record, 'field Name: String takes text in double quotes'],
    ['raw', '{"Name": "P1", "Samples": [1, 2.5]}', record, 'field Samples, element 1: Int32 needs a whole number'],
    ['raw', '{"Name": "P1", "Samples": 3}', record, 'field Samples: needs an array of Int32'],
    ['raw', '{"Name": "P1", "Sped": 1}', record, 'field Sped: PumpRecord has no such field'],
    ['raw', '[{"Speed": 1}, {"Speed": "x"}]', records, 'element 1, field Speed: Double needs a number'],
    ['raw', '[{"Speed": 1}, 5]', records, 'element 1: PumpRecord takes an object with its fields'],
    ['variant', '{"UaType": 11, "Value": [1, "x"]}', doubles, 'Value, element 1: Double needs a number'],
    ['variant', '{"UaType": 6, "Value": 2147483648}', doubles, 'Value: Int32 takes -2147483648 to 2147483647'],
    ['variant', '[1, 2]', doubles, 'A Variant is an object with "UaType" and "Value"'],
    ['dataValue', '{"UaType": 1, "Value": "yes"}', doubles, 'Value: Boolean takes true or false'],
  ] as const)('%s %s', (format, text, target, problem) => {
    expect(pastedValueProblem(text, format, target)).toBe(problem);
  });

  it('finds nothing in values that fit', () => {
    expect(pastedValueProblem('[1, 2.5, "NaN", "Infinity", null]', 'raw', doubles)).toBeNull();
    expect(pastedValueProblem('{"UaTypeId": "ns=2;i=3001", "Name": "P1", "Speed": 2, "Samples": [1, 2]}', 'raw', record)).toBeNull();
    expect(pastedValueProblem('{"UaType": 8, "Value": 9223372036854775807}', 'variant', doubles)).toBeNull();
    expect(pastedValueProblem('{"UaType": 11, "Value": 1.5, "SourceTimestamp": "2024-01-01T00:00:00Z"}', 'dataValue', doubles)).toBeNull();
  });
});
