import { describe, expect, it } from 'vitest';
import { callArguments, initialInputs, type ArgumentSignature } from '../src/lib/method-values';

const argument = (key: string, dataTypeId: string, valueRank = -1, optional = false): ArgumentSignature => ({
  key,
  name: key,
  description: '',
  optional,
  constraint: { dataTypeId, valueRank, arrayDimensions: [] },
});
const schemas = [
  { id: 'ns=0;i=11', name: 'Double', variantType: 11 },
  { id: 'ns=0;i=12', name: 'String', variantType: 12 },
];

describe('method call arguments', () => {
  it('types each input from its schema and sends one Variant text per argument', () => {
    const inputs = initialInputs([argument('speed', 'ns=0;i=11'), argument('tags', 'ns=0;i=12', 1)], schemas);
    expect(inputs.map((i) => [i.typeId, i.typeName, i.edit.kind])).toEqual([
      [11, 'Double', 'scalar'],
      [12, 'String', 'array'],
    ]);
    inputs[0].edit = { kind: 'scalar', typeId: 11, text: '2.5' };
    inputs[1].edit = { kind: 'array', typeId: 12, items: [{ kind: 'scalar', typeId: 12, text: 'a' }] };
    expect(callArguments(inputs)).toEqual({ ok: true, value: ['{"UaType":11,"Value":2.5}', '{"UaType":12,"Value":["a"]}'] });
  });

  it('falls back to Variant for a data type without a schema', () => {
    const [input] = initialInputs([argument('x', 'ns=3;i=9000')], schemas);
    expect([input.typeId, input.typeName, input.edit.kind]).toEqual([24, 'ns=3;i=9000', 'json']);
  });

  it('names the argument whose text is wrong', () => {
    const inputs = initialInputs([argument('speed', 'ns=0;i=11')], schemas);
    inputs[0].edit = { kind: 'scalar', typeId: 11, text: 'fast' };
    expect(callArguments(inputs)).toEqual({ ok: false, error: 'Double needs a number', path: 'speed' });
  });

  it('leaves out only trailing optional arguments', () => {
    const inputs = initialInputs(
      [argument('a', 'ns=0;i=11'), argument('b', 'ns=0;i=11', -1, true), argument('c', 'ns=0;i=11', -1, true)],
      schemas,
    );
    inputs[2].omitted = true;
    expect(callArguments(inputs)).toEqual({ ok: true, value: ['{"UaType":11,"Value":0}', '{"UaType":11,"Value":0}'] });
    inputs[1].omitted = true;
    expect(callArguments(inputs)).toEqual({ ok: true, value: ['{"UaType":11,"Value":0}'] });
    inputs[2].omitted = false;
    expect(callArguments(inputs)).toMatchObject({ ok: false, path: 'b' });
  });
});
