import { describe, expect, it } from 'vitest';
import { conversionRequest, readDecoded, readEncoded, readRefusal, readResolved } from '../src/lib/value-encoding';

describe('value encodings of the Value Editor', () => {
  it('asks for a standalone conversion of the built-in type', () => {
    expect(conversionRequest('encode', 'binary', 'raw', 6, '{"UaType":6,"Value":1}')).toEqual({
      direction: 'encode',
      encoding: 'binary',
      format: 'raw',
      value: '{"UaType":6,"Value":1}',
      dataTypeId: 'ns=0;i=6',
      standalone: true,
    });
  });

  it.each([
    [{ message: 'Data type ns=1;s=A has 100000 fields (limit 1024)' }, 'Data type ns=1;s=A has 100000 fields (limit 1024)'],
    [{ message: '' }, undefined],
    [{ message: 7 }, undefined],
    [{}, undefined],
    [null, undefined],
  ])('reads why the type of %j was refused', (result, expected) => {
    expect(readRefusal(result)).toBe(expected);
  });

  it.each([
    [{ encodedValue: 'AQAAAA==' }, { ok: true, value: 'AQAAAA==' }],
    [{}, { ok: false, error: 'The answer holds no encoded value', path: '' }],
    [undefined, { ok: false, error: 'The answer holds no encoded value', path: '' }],
  ])('reads the encoded text of %j', (result, expected) => {
    expect(readEncoded(result)).toEqual(expected);
  });

  it.each([
    [{ valueJson: '{"UaType":6,"Value":[1,2],"Dimensions":[1,2]}' }, { ok: true, value: { typeId: 6, value: [1, 2], isArray: true, dimensions: [1, 2] } }],
    [{ valueJson: '{"UaType":12,"Value":"x"}' }, { ok: true, value: { typeId: 12, value: 'x', isArray: false, dimensions: undefined } }],
    [{ valueJson: '{}' }, { ok: false, error: 'The decoded value is empty', path: '' }],
    [{ valueJson: '{' }, { ok: false, error: 'The decoded value is not JSON', path: '' }],
    [{}, { ok: false, error: 'The answer holds no value', path: '' }],
  ])('reads the decoded value of %j', (result, expected) => {
    expect(readDecoded(result)).toEqual(expected);
  });

  it('names a resolved data type by its node id', () => {
    expect(conversionRequest('decode', 'xml', 'variant', 'ns=2;s=Record', 'x')).toMatchObject({ dataTypeId: 'ns=2;s=Record' });
  });

  it('finds the schema of the resolved type among its dependencies, whatever form its id was typed in', () => {
    const schemas = [
      { id: 'ns=0;i=6', name: 'Int32', kind: 'number', variantType: 6 },
      { id: 'ns=2;s=Record', name: 'Record', kind: 'structure', variantType: 22, fields: [] },
    ];
    expect(readResolved('ns=2;s=Record', { schemas })).toMatchObject({ ok: true, value: { schema: { name: 'Record' } } });
    expect(readResolved('i=6', { schemas })).toMatchObject({ ok: true, value: { schema: { name: 'Int32' } } });
    expect(readResolved('ns=3;i=1', { schemas: [] })).toEqual({ ok: false, error: 'The answer holds no type schema', path: '' });
  });
});
