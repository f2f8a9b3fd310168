import { describe, expect, it } from 'vitest';
import { normalizeNodeId, parseNodeId, parseQualifiedName } from '../src/lib/node-id';

describe('node id text', () => {
  const valid: [string, string][] = [
    ['i=85', 'ns=0;i=85'],
    ['ns=0;i=85', 'ns=0;i=85'],
    ['  ns=2;s=Pump  ', 'ns=2;s=Pump'],
    ['ns=2;s=Line;1 = a=b', 'ns=2;s=Line;1 = a=b'],
    ['ns=65535;i=4294967295', 'ns=65535;i=4294967295'],
    ['ns=1;g=09087e75-8e5e-499b-954f-f2a9603db28a', 'ns=1;g=09087e75-8e5e-499b-954f-f2a9603db28a'],
    ['ns=1;b=M/RbKBsRVkePCePcx24oRA==', 'ns=1;b=M/RbKBsRVkePCePcx24oRA=='],
    ['i=007', 'ns=0;i=7'],
  ];
  it.each(valid)('reads %s as %s', (text, canonical) => {
    expect(normalizeNodeId(text)).toBe(canonical);
  });

  const invalid: [string, RegExp][] = [
    ['', /Enter a node id/],
    ['85', /must start with i=, s=, g= or b=/],
    ['ns=65536;i=1', /namespace index/],
    ['ns=x;i=1', /namespace index/],
    ['ns=1', /namespace index/],
    ['i=4294967296', /numeric identifier/],
    ['i=-1', /numeric identifier/],
    ['i=1.5', /numeric identifier/],
    ['ns=1;s=', /must not be empty/],
    ['ns=1;g=1234', /GUID/],
    ['ns=1;b=!!', /Base64/],
    ['svr=1;ns=1;i=5', /server index/],
    ['nsu=urn:x;i=5', /namespace URI/],
  ];
  it.each(invalid)('refuses %j', (text, error) => {
    const parsed = parseNodeId(text);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) expect(parsed.error).toMatch(error);
  });

  it('reads the server index and namespace URI of an expanded node id', () => {
    expect(normalizeNodeId('svr=2;nsu=urn:plant;s=Pump')).toBe('svr=2;nsu=urn:plant;s=Pump');
    expect(parseNodeId('svr=x;i=5', true).ok).toBe(false);
  });
});

describe('qualified name text', () => {
  it.each([
    ['2:Pump', { namespace: 2, name: 'Pump' }],
    ['Pump', { namespace: 0, name: 'Pump' }],
    ['Pump:Speed', { namespace: 0, name: 'Pump:Speed' }],
    ['3:', { namespace: 3, name: '' }],
  ])('reads %s', (text, expected) => {
    expect(parseQualifiedName(text)).toEqual({ ok: true, value: expected });
  });

  it('refuses a namespace index above 65535', () => {
    expect(parseQualifiedName('65536:A').ok).toBe(false);
  });
});
