import { describe, expect, it } from 'vitest';
import { remapNodeId, sameNamespaces } from '../src/lib/namespace-remap';
import { NamespaceTable } from '../src/lib/namespace-table';

const UA = 'http://opcfoundation.org/UA/';
const before = [UA, 'urn:server', 'urn:padding', 'urn:world'];
const after = [UA, 'urn:server', 'urn:padding', 'urn:other', 'urn:world'];

describe('namespace remap', () => {
  it('maps an id by the URI of its namespace', () => {
    const cases: [string, readonly string[], readonly string[], ReturnType<typeof remapNodeId>][] = [
      ['ns=3;s=Double', before, after, { id: 'ns=4;s=Double' }],
      ['ns=4;s=Double', after, before, { id: 'ns=3;s=Double' }],
      ['ns=3;s=Double', before, before, { id: 'ns=3;s=Double' }],
      ['ns=2;i=7', before, after, { id: 'ns=2;i=7' }],
      // The identifier stays as it is, semicolons and all.
      ['ns=3;s=a;ns=3;b', before, after, { id: 'ns=4;s=a;ns=3;b' }],
      ['ns=3;g=09087e75-8e5e-499b-954f-f2a9603db28a', before, after, { id: 'ns=4;g=09087e75-8e5e-499b-954f-f2a9603db28a' }],
      // Namespace 0 and ids that do not depend on the table.
      ['i=85', before, after, { id: 'i=85' }],
      ['ns=0;i=85', before, after, { id: 'ns=0;i=85' }],
      ['nsu=urn:world;s=Double', before, after, { id: 'nsu=urn:world;s=Double' }],
      ['svr=1;ns=3;s=Double', before, after, { id: 'svr=1;ns=3;s=Double' }],
      // A namespace the new table does not have, or an index the old one had no URI for.
      ['ns=3;s=Double', after, before, { lost: 'urn:other' }],
      ['ns=9;s=X', before, after, { lost: 'ns=9' }],
      ['ns=2;s=X', [UA, 'urn:server', ''], after, { lost: 'ns=2' }],
      ['ns=3;s=Double', before, [], { lost: 'urn:world' }],
    ];
    for (const [id, from, to, expected] of cases) expect(remapNodeId(id, from, to), id).toEqual(expected);
  });

  it('reads every id form as node ids are read elsewhere', () => {
    const cases: [string, ReturnType<typeof remapNodeId>][] = [
      ['ns=3;i=5', { id: 'ns=4;i=5' }],
      ['ns=3;s=Double', { id: 'ns=4;s=Double' }],
      ['ns=3;g=09087E75-8E5E-499B-954F-F2A9603DB28A', { id: 'ns=4;g=09087E75-8E5E-499B-954F-F2A9603DB28A' }],
      ['ns=3;b=AAEC', { id: 'ns=4;b=AAEC' }],
      ['ns=03;i=5', { id: 'ns=4;i=5' }],
      // Server index 0 is this server: its index follows the table like any other.
      ['svr=0;ns=3;i=5', { id: 'ns=4;i=5' }],
      ['svr=0;ns=2;i=5', { id: 'svr=0;ns=2;i=5' }],
      ['svr=0;ns=9;i=5', { lost: 'ns=9' }],
      // Another server's indexes and URIs are not this table's.
      ['svr=2;ns=3;i=5', { id: 'svr=2;ns=3;i=5' }],
      ['svr=2;nsu=urn:world;i=5', { id: 'svr=2;nsu=urn:world;i=5' }],
      ['nsu=urn:gone;b=AAEC', { id: 'nsu=urn:gone;b=AAEC' }],
      // Text that is no node id is left for whoever reads it to refuse.
      ['ns=3;x=5', { id: 'ns=3;x=5' }],
      ['ns=70000;i=5', { id: 'ns=70000;i=5' }],
      ['ns=3;', { id: 'ns=3;' }],
    ];
    for (const [id, expected] of cases) expect(remapNodeId(id, before, after), id).toEqual(expected);
  });

  it('compares tables index by index', () => {
    expect(sameNamespaces(before, [...before])).toBe(true);
    expect(sameNamespaces([], [])).toBe(true);
    expect(sameNamespaces(before, after)).toBe(false);
    expect(sameNamespaces(before, before.slice(0, 3))).toBe(false);
    expect(sameNamespaces([UA, 'a', 'b'], [UA, 'b', 'a'])).toBe(false);
  });
});

describe('namespace table', () => {
  it('remaps from the last known table; an unknown one replaces nothing, and a reset starts anew', () => {
    const table = new NamespaceTable();
    expect(table.moved(before)).toBeNull();
    expect(table.moved([])).toBeNull();
    expect(table.moved(after)?.('ns=3;s=Double')).toEqual({ id: 'ns=4;s=Double' });
    expect(table.moved([...after])).toBeNull();
    table.reset();
    expect(table.moved(before)).toBeNull();
    expect(table.moved(after)?.('ns=3;s=Double')).toEqual({ id: 'ns=4;s=Double' });
  });
});
