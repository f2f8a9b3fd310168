import { describe, expect, it } from 'vitest';
import cases from './where-cases.json';
import {
  compileWhere,
  fieldFromJson,
  fieldToJson,
  modelToText,
  readVisualModel,
  textToModel,
  toQueryText,
  toVisualModel,
  visualModelToFilter,
  WhereError,
  writeVisualModel,
  type WhereBlock,
} from '../src/lib/where-language';

// The table is shared with the native language's test (tests/eventfilter/EventFilterLanguageTest.cpp): both sides
// must give the same canonical text, element ids, visual model and syntax-error positions.

const countBlocks = (block: WhereBlock | null): number =>
  block ? 1 + block.operands.reduce((n, o) => n + (o.kind === 'expression' ? countBlocks(o.node) : 0), 0) : 0;

const withoutIds = (written: string) => written.replace(/"id":"[^"]*"/g, '"id":""');

const failure = (action: () => unknown): WhereError => {
  try {
    action();
  } catch (error) {
    if (error instanceof WhereError) return error;
    throw error;
  }
  throw new Error('no error');
};

describe('Where text and visual model round trip', () => {
  it.each(cases.roundTrip)('$name', (c) => {
    const elements = compileWhere(c.query);
    expect(toQueryText(elements)).toBe(c.canonical);
    expect(elements.map((_, i) => `q${i}`)).toEqual(c.elementIds);
    // The canonical text is a fixed point.
    expect(toQueryText(compileWhere(c.canonical))).toBe(c.canonical);

    const { model, error } = textToModel(c.query);
    if ('visualError' in c) {
      expect(error?.message).toBe(c.visualError);
      expect(model).toBeNull();
      return;
    }
    expect(error).toBeNull();
    if ('blocks' in c) expect(countBlocks(model)).toBe(c.blocks);
    if ('model' in c) expect(writeVisualModel(model)).toBe(c.model);

    // Model to text and back keeps the model; the model's JSON form reads back to the same model.
    const text = modelToText(model);
    if ('modelText' in c) expect(text).toBe(c.modelText);
    const again = textToModel(text);
    expect(again.error).toBeNull();
    expect(withoutIds(writeVisualModel(again.model))).toBe(withoutIds(writeVisualModel(model)));
    expect(readVisualModel(JSON.parse(writeVisualModel(model)))).toEqual(model);
  });

  it.each(cases.syntaxErrors)('syntax error: $name', (c) => {
    const error = failure(() => compileWhere(c.query));
    expect([error.message, error.position]).toEqual([c.message, c.position]);
  });

  it.each(cases.checkErrors)('check: $name', (c) => {
    expect(failure(() => compileWhere(c.query)).message).toBe(c.message);
  });
});

describe('visual model to filter', () => {
  const eq = (id: string, value: number): WhereBlock => ({
    id,
    operator: 0,
    operands: [
      { kind: 'field', operandJson: fieldToJson({ typeDefinitionId: 'i=2041', browsePath: [{ ns: 0, name: 'Severity' }], attributeId: 13, indexRange: '' }) },
      { kind: 'literal', valueJson: `{"UaType":5,"Value":${value}}` },
    ],
  });

  it('numbers elements depth first and labels each with its block', () => {
    const model: WhereBlock = {
      id: 'a',
      operator: 10,
      operands: [
        { kind: 'expression', node: eq('x', 1) },
        { kind: 'expression', node: eq('y', 2) },
        { kind: 'expression', node: { id: 'b', operator: 11, operands: [{ kind: 'expression', node: eq('p', 3) }, { kind: 'expression', node: eq('q', 4) }] } },
      ],
    };
    const { elements, elementIds } = visualModelToFilter(model);
    expect(elementIds).toEqual(['a', 'x', 'a', 'y', 'b', 'p', 'q']);
    expect(elements[0].operands).toEqual([{ kind: 'element', index: 1 }, { kind: 'element', index: 2 }]);
    expect(toVisualModel(elements)?.operands.length).toBe(3);
  });

  it.each([
    ['an empty id', { ...eq('', 1) }, 'Duplicate block identity', ''],
    ['a repeated id', { id: 'a', operator: 7, operands: [{ kind: 'expression', node: eq('a', 1) }] }, 'Duplicate block identity', 'a'],
    ['a missing nested block', { id: 'n', operator: 7, operands: [{ kind: 'expression', node: null }] }, 'Missing nested condition', 'n'],
    ['too few operands', { id: 'b', operator: 8, operands: eq('x', 1).operands }, 'Incomplete condition: check the number of operands', 'b'],
    ['InView', { id: 'v', operator: 13, operands: [] }, 'Operator is not permitted in an EventFilter', 'v'],
    ['a bad field', { id: 'f', operator: 1, operands: [{ kind: 'field', operandJson: '{"TypeDefinitionId":"i=2041","AttributeId":0}' }] }, 'Invalid event field', 'f'],
    ['a bitwise root', { ...eq('w', 1), operator: 16 }, 'The top-level condition must return Boolean', 'w'],
    ['an OfType of a string, labelled below the root', { id: 'r', operator: 7, operands: [{ kind: 'expression', node: { id: 't', operator: 14, operands: [{ kind: 'literal', valueJson: '{"UaType":12,"Value":"x"}' }] } }] }, 'OfType requires a scalar NodeId operand', 't'],
  ] as [string, WhereBlock, string, string][])('refuses %s', (_, model, message, blockId) => {
    const error = failure(() => visualModelToFilter(model));
    expect([error.message, error.blockId]).toEqual([message, blockId]);
  });

  it('limits levels and elements', () => {
    let deep: WhereBlock = eq('l9', 1);
    for (let level = 8; level >= 1; --level) deep = { id: `l${level}`, operator: 7, operands: [{ kind: 'expression', node: deep }] };
    expect(failure(() => visualModelToFilter(deep)).blockId).toBe('l9');
    const wide: WhereBlock = { id: 'w', operator: 10, operands: Array.from({ length: 33 }, (_, i) => ({ kind: 'expression' as const, node: eq(`e${i}`, i) })) };
    const error = failure(() => visualModelToFilter(wide));
    expect(error.message).toBe('At most 64 filter elements are allowed');
  });

  it('reads field JSON back to the same field', () => {
    const field = { typeDefinitionId: 'ns=2;i=5000', browsePath: [{ ns: 2, name: 'Tank' }, { ns: 0, name: 'Level.Max' }], attributeId: 13, indexRange: '1:2' };
    expect(fieldFromJson(fieldToJson(field))).toEqual(field);
  });
});
