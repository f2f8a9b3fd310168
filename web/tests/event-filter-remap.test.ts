import { describe, expect, it } from 'vitest';
import { defaultEventSettings, type SavedEventItem } from '../src/lib/events';
import { remapEventItem, remapFieldPath, remapFilterJson, remapWhereModel, remapWhereText } from '../src/lib/event-filter-remap';
import { remapNodeId } from '../src/lib/namespace-remap';
import { textToModel, type WhereBlock } from '../src/lib/where-language';

const UA = 'http://opcfoundation.org/UA/';
/** The restart put urn:plant:b first and dropped urn:plant:a. */
const BEFORE = [UA, 'urn:plant:a', 'urn:plant:b', 'urn:plant:c'];
const AFTER = [UA, 'urn:plant:b', 'urn:plant:c'];
const remap = (id: string) => remapNodeId(id, BEFORE, AFTER);
const GONE = 'urn:plant:a';

/** A ContentFilter as the stack's JSON encoder writes it: operands are ExtensionObjects with their members inline. */
const filter = (...operands: unknown[][]) =>
  JSON.stringify({ Elements: operands.map((o, i) => ({ FilterOperator: i === 0 ? 14 : 0, FilterOperands: o })) });
const literal = (uaType: number, value: unknown) => ({ UaTypeId: 'i=595', Value: { UaType: uaType, Value: value } });
const field = (type: string, ...path: string[]) => ({ UaTypeId: 'i=601', TypeDefinitionId: type, BrowsePath: path, AttributeId: 13, IndexRange: null });

describe('event item remap', () => {
  it('maps the qualified names and type of a field path, keeps namespace 0, and names a lost namespace', () => {
    const cases: [string, string, string | null][] = [
      ['/Time', '/Time', null],
      ['/3:Temperature', '/2:Temperature', null],
      ['ns=2;i=5000/2:Level[0:1]', 'ns=1;i=5000/1:Level[0:1]', null],
      ['ns=2;i=5000/2:Level#DisplayName', 'ns=1;i=5000/1:Level#DisplayName', null],
      ['ns=3;s=Tank/0:Pressure/2:Max', 'ns=2;s=Tank/Pressure/1:Max', null],
      // Nothing of the table in it: the text stays exactly as written.
      ['i=2041/Severity', 'i=2041/Severity', null],
      ['/1:Gone', '/1:Gone', GONE],
      ['ns=1;i=7/2:Level', 'ns=1;i=7/1:Level', GONE],
      ['/9:NoUri', '/9:NoUri', 'ns=9'],
    ];
    for (const [text, value, lost] of cases) expect(remapFieldPath(text, remap), text).toEqual({ value, lost });
  });

  it('maps node ids and qualified names in the operands of a ContentFilter', () => {
    // '': the text stays as it is.
    const cases: [string, string, string, string | null][] = [
      ['OfType of a node id', filter([literal(17, 'ns=2;i=1001')]), filter([literal(17, 'ns=1;i=1001')]), null],
      [
        'a field of a type, with a path',
        filter([literal(17, 'i=2041')], [field('ns=3;i=7', '2:Level', 'Max'), literal(6, 5)]),
        filter([literal(17, 'i=2041')], [field('ns=2;i=7', '1:Level', 'Max'), literal(6, 5)]),
        null,
      ],
      [
        'literal arrays, expanded ids and qualified names',
        filter([literal(17, 'i=1')], [literal(18, ['ns=2;s=X', 'nsu=urn:plant:a;s=Y', 'svr=1;ns=2;s=Z']), literal(20, '3:Name')]),
        filter([literal(17, 'i=1')], [literal(18, ['ns=1;s=X', 'nsu=urn:plant:a;s=Y', 'svr=1;ns=2;s=Z']), literal(20, '2:Name')]),
        null,
      ],
      [
        'members under UaBody, element operands',
        filter([{ UaTypeId: 'i=595', UaBody: { Value: { UaType: 17, Value: 'ns=3;i=2' } } }], [{ UaTypeId: 'i=592', Index: 2 }]),
        filter([{ UaTypeId: 'i=595', UaBody: { Value: { UaType: 17, Value: 'ns=2;i=2' } } }], [{ UaTypeId: 'i=592', Index: 2 }]),
        null,
      ],
      ['namespace 0 only', filter([literal(17, 'i=2041')], [field('i=2041', 'Severity'), literal(5, 400)]), '', null],
      ['an operand whose namespace is gone', filter([literal(17, 'ns=2;i=1')], [field('ns=1;i=7', 'Level'), literal(6, 1)]), '', GONE],
      ['a qualified name whose namespace is gone', filter([literal(17, 'i=2041')], [field('i=2041', '1:Level'), literal(6, 1)]), '', GONE],
      ['not a ContentFilter', '{"query":"/Severity > 3"}', '', null],
      ['no filter', '', '', null],
    ];
    for (const [name, json, expected, lost] of cases) {
      const mapped = remapFilterJson(json, remap);
      expect(mapped.lost, name).toBe(lost);
      // Text with nothing that moves is the text as written; an item with a lost part is not used.
      if (!lost) expect(mapped.value, name).toBe(expected || json);
    }
  });

  it('writes the Where text again under the new table, and leaves text without moved ids as typed', () => {
    const cases: [string, string, string | null][] = [
      ['OFTYPE {"UaType":17,"Value":"ns=2;i=5000"}', '(OFTYPE {"UaType":17,"Value":"ns=1;i=5000"})', null],
      ['(/3:Level > 7) AND (ns=2;i=9/Severity < 2)', '((/2:Level GREATERTHAN {"UaType":6,"Value":7}) AND (ns=1;i=9/Severity LESSTHAN {"UaType":6,"Value":2}))', null],
      ['/Severity   >  400', '/Severity   >  400', null],
      ['/1:Level > 7', '/1:Level > 7', GONE],
      // Text that does not compile is the user's to mend: it stays.
      ['/3:Level >', '/3:Level >', null],
    ];
    for (const [text, value, lost] of cases) expect(remapWhereText(text, remap), text).toEqual({ value, lost });

    // Text the language cannot write again within its limit stays as typed.
    const fillers = Array.from({ length: 8 }, (_, i) => `urn:f${i}`);
    const wider = (id: string) => remapNodeId(id, [UA, ...fillers, 'urn:x'], [UA, 'urn:new', ...fillers, 'urn:x']);
    const long = `/9:Name == {"UaType":12,"Value":"${'x'.repeat(65536 - 40)}"}`;
    expect(new TextEncoder().encode(long).length).toBeLessThanOrEqual(65536);
    expect(remapWhereText(long, wider)).toEqual({ value: long, lost: null });
    expect(remapWhereText('/9:Name == 1', wider).value).toBe('(/10:Name EQUALS {"UaType":6,"Value":1})');
  });

  it('maps the fields and literals of the visual model', () => {
    const model = (text: string) => textToModel(text).model as WhereBlock;
    const mapped = remapWhereModel(model('(/3:Level > 7) OR (OFTYPE {"UaType":17,"Value":"ns=2;i=5000"})'), remap);
    expect(mapped).toEqual({ value: model('(/2:Level > 7) OR (OFTYPE {"UaType":17,"Value":"ns=1;i=5000"})'), lost: null });
    const same = model('/Severity > 7');
    expect(remapWhereModel(same, remap).value).toBe(same);
    expect(remapWhereModel(model('/1:Level > 7'), remap).lost).toBe(GONE);
    expect(remapWhereModel(null, remap)).toEqual({ value: null, lost: null });
  });

  it('maps every part of an item and reports the first lost namespace of any part', () => {
    const item = (notifier: string, eventType: string, fieldPaths: string[], whereFilterJson: string): SavedEventItem => ({
      settings: { ...defaultEventSettings(), notifier, eventType, fieldPaths },
      whereFilterJson,
      mode: 2,
    });
    const where = (id: string) => filter([literal(17, id)]);
    expect(remapEventItem(item('ns=3;s=Tank', 'ns=2;i=3000', ['/Time', '/2:Level'], where('ns=2;i=3000')), remap)).toEqual({
      value: item('ns=2;s=Tank', 'ns=1;i=3000', ['/Time', '/1:Level'], where('ns=1;i=3000')),
      lost: null,
    });
    expect(remapEventItem(item('i=2253', 'i=2041', ['/1:Gone'], ''), remap).lost).toBe(GONE);
    expect(remapEventItem(item('i=2253', 'i=2041', ['/Time'], where('ns=9;i=1')), remap).lost).toBe('ns=9');
    expect(remapEventItem(item('i=2253', 'ns=1;s=Gone', ['/Time'], ''), remap).lost).toBe(GONE);
  });
});
