import { describe, expect, it } from 'vitest';
import { browsePathText, nodeClassFromText, pathElements, prefixTexts, readTargets } from '../src/lib/browse-path';

describe('browse path text', () => {
  it.each([
    ['/0:Server/0:ServerStatus', ['/0:Server', '/0:ServerStatus']],
    ['/2:Plant.2:Pump', ['/2:Plant', '.2:Pump']],
    ['<0:HasComponent>1:Pump/1:Speed', ['<0:HasComponent>1:Pump', '/1:Speed']],
    ['<!0:HasChild>1:Pump', ['<!0:HasChild>1:Pump']],
    ['/1:A&/B/1:C', ['/1:A&/B', '/1:C']],
    ['/1:A&.B', ['/1:A&.B']],
    ['<1:Ref&>x>1:B', ['<1:Ref&>x>1:B']],
    ['', []],
  ])('%s', (text, elements) => {
    expect(pathElements(text)).toEqual({ ok: true, elements });
  });

  it.each([['<0:HasComponent'], ['x']])('refuses %s', (text) => {
    expect(pathElements(text).ok).toBe(false);
  });

  it('puts the start node in front, with a slash before a leading browse name', () => {
    expect(browsePathText('', '0:Server/0:ServerStatus')).toEqual({ ok: true, text: 'ns=0;i=85/0:Server/0:ServerStatus' });
    expect(browsePathText('ns=1;s=Plant', '/1:Pump')).toEqual({ ok: true, text: 'ns=1;s=Plant/1:Pump' });
    expect(browsePathText('ns=1;s=Plant', '.1:Pump').ok).toBe(false);
    expect(browsePathText('nonsense', '/1:Pump').ok).toBe(false);
  });

  // The native side reads the start node's id up to the first "/": such a start would resolve from another node.
  it.each([['ns=1;s=[default]Line1/Motor'], ['ns=2;b=ab/cdA=='], ['ns=1;s=/']])('refuses the start node %s, saying why', (start) => {
    const text = browsePathText(start, '/1:Speed');
    expect(text.ok).toBe(false);
    expect(text.ok ? '' : text.error).toContain('has a "/" in its id');
    expect(prefixTexts(start, '/1:Speed')).toEqual([]);
  });

  it('gives one prefix per element, each from the start node', () => {
    expect(prefixTexts('i=2253', '0:ServerStatus/0:State')).toEqual(['i=2253/0:ServerStatus', 'i=2253/0:ServerStatus/0:State']);
    expect(prefixTexts('', '<0:HasComponent')).toEqual([]);
  });

  it('reads targets and skips malformed ones', () => {
    expect(readTargets({ targets: [{ nodeId: 'i=2259', isRemote: false }, { nodeId: 5 }, { nodeId: 'svr=1;i=3', isRemote: true }] })).toEqual([
      { nodeId: 'i=2259', isRemote: false },
      { nodeId: 'svr=1;i=3', isRemote: true },
    ]);
    expect(readTargets({})).toEqual([]);
  });
});

describe('node class of a resolved target', () => {
  it.each([
    ['Variable (2)', 2],
    ['1', 1],
    ['ObjectType', 8],
    ['Object', 1],
    ['BadAttributeIdInvalid (0x80350000)', 0],
    ['3', 0],
    [undefined, 0],
  ])('%s', (text, nodeClass) => {
    expect(nodeClassFromText(text)).toBe(nodeClass);
  });
});
