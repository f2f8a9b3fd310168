import { describe, expect, it } from 'vitest';
import { remapNodeId, sameNamespaces } from '../src/lib/namespace-remap';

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

  it('compares tables index by index', () => {
    expect(sameNamespaces(before, [...before])).toBe(true);
    expect(sameNamespaces([], [])).toBe(true);
    expect(sameNamespaces(before, after)).toBe(false);
    expect(sameNamespaces(before, before.slice(0, 3))).toBe(false);
    expect(sameNamespaces([UA, 'a', 'b'], [UA, 'b', 'a'])).toBe(false);
  });
});
