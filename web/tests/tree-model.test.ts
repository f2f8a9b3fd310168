import { describe, expect, it } from 'vitest';
import { browseChildren, readBrowsePage, type ReferenceEntry } from '../src/lib/address-space';
import { TreeModel } from '../src/lib/tree-model';

const ref = (nodeId: string, nodeClass = 1): ReferenceEntry => ({
  nodeId,
  browseName: nodeId,
  browsePathElement: nodeId,
  displayName: nodeId,
  referenceTypeId: 'ns=0;i=35',
  typeDefinitionId: '',
  nodeClass,
  isForward: true,
  isRemote: false,
});

const shown = (model: TreeModel) =>
  model.visibleRows().map((row) => (row.kind === 'node' ? row.node.ref.nodeId : `more:${row.parent.ref.nodeId}`));

describe('tree model', () => {
  it('shows the children of expanded nodes and a "more" row while pages are missing', () => {
    const model = new TreeModel();
    const root = model.addRoot(ref('R'));
    model.setExpanded(root.key, true);
    model.appendPage(root.key, [ref('A'), ref('B')], 2);
    expect(shown(model)).toEqual(['R', 'A', 'B', 'more:R']);
    const a = model.nodes.get(TreeModel.keyOf(root.key, 'A'))!;
    model.setExpanded(a.key, true);
    model.appendPage(a.key, [ref('A1')], null);
    model.appendPage(root.key, [ref('C'), ref('A')], null);
    expect(shown(model)).toEqual(['R', 'A', 'A1', 'B', 'C']);
  });

  it('keeps a node that appears under two parents apart under each', () => {
    const model = new TreeModel();
    const root = model.addRoot(ref('R'));
    model.setExpanded(root.key, true);
    model.appendPage(root.key, [ref('A'), ref('B')], null);
    for (const parent of ['A', 'B']) {
      const key = TreeModel.keyOf(root.key, parent);
      model.setExpanded(key, true);
      model.appendPage(key, [ref('Shared')], null);
    }
    expect(shown(model)).toEqual(['R', 'A', 'Shared', 'B', 'Shared']);
  });

  it('shows a failed page as a row of its parent, and a refresh forgets the whole branch', () => {
    const model = new TreeModel();
    const root = model.addRoot(ref('R'));
    model.setExpanded(root.key, true);
    model.appendPage(root.key, [ref('A')], 1);
    model.setError(root.key, 'BadTimeout 0x800A0000');
    expect(shown(model)).toEqual(['R', 'A', 'more:R']);
    model.resetChildren(root.key);
    expect(shown(model)).toEqual(['R']);
    expect(model.nodes.size).toBe(1);
    expect(root.nextOffset).toBeUndefined();
  });

  it('puts a fresh browse in place of the children: a kept child keeps its branch, a gone one takes its own', () => {
    const model = new TreeModel();
    const root = model.addRoot(ref('R'));
    model.setExpanded(root.key, true);
    model.appendPage(root.key, [ref('A'), ref('B')], null);
    for (const name of ['A', 'B']) {
      const key = TreeModel.keyOf(root.key, name);
      model.setExpanded(key, true);
      model.appendPage(key, [ref(`${name}1`)], null);
    }
    const a = model.nodes.get(TreeModel.keyOf(root.key, 'A'))!;
    model.replaceChildren(root.key, [{ ...ref('A'), displayName: 'A renamed' }, ref('C'), ref('C')], null);
    expect(shown(model)).toEqual(['R', 'A', 'A1', 'C']);
    expect(model.nodes.get(a.key)).toBe(a);
    expect(a.ref.displayName).toBe('A renamed');
    expect([...model.nodes.keys()].some((key) => key.includes('B'))).toBe(false);
    const places = model.visibleRows().map((row) => (row.kind === 'node' ? `${row.position}/${row.siblings}` : ''));
    expect(places).toEqual(['1/1', '1/2', '1/1', '2/2']);
  });

  it('holds 100,000 children loaded page by page', () => {
    const model = new TreeModel();
    const root = model.addRoot(ref('R'));
    model.setExpanded(root.key, true);
    for (let offset = 0; offset < 100_000; offset += 500) {
      const page = Array.from({ length: 500 }, (_, i) => ref(`ns=2;i=${offset + i}`, 2));
      model.appendPage(root.key, page, offset + 500 < 100_000 ? offset + 500 : null);
    }
    const rows = model.visibleRows();
    expect(rows.length).toBe(100_001);
    expect(rows[100_000].kind === 'node' && rows[100_000].node.ref.nodeId).toBe('ns=2;i=99999');
  });
});

describe('browse requests and results', () => {
  it('asks for one page of hierarchical children', () => {
    expect(browseChildren('ns=0;i=85', 500, 500)).toEqual({
      pageSize: 500,
      offset: 500,
      view: {},
      requestedMaxReferencesPerNode: 0,
      nodeToBrowse: {
        nodeId: 'ns=0;i=85',
        browseDirection: 0,
        referenceTypeId: 'ns=0;i=33',
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 63,
      },
    });
  });

  it('reads references and the next offset, skipping malformed references', () => {
    const page = readBrowsePage({
      statusCode: 0,
      continuationPoint: '',
      references: [
        { nodeId: 'ns=0;i=2253', browseName: 'Server', browsePathElement: 'Server', displayName: 'Server', referenceTypeId: 'ns=0;i=35', typeDefinitionId: 'ns=0;i=2004', nodeClass: 1, isForward: true, isRemote: false },
        { browseName: 'no node id' },
        { nodeId: 'ns=2;s=X', browseName: '2:X', displayName: '' },
      ],
      nextOffset: null,
    });
    expect(page.nextOffset).toBeNull();
    expect(page.references.map((r) => [r.nodeId, r.displayName])).toEqual([
      ['ns=0;i=2253', 'Server'],
      ['ns=2;s=X', '2:X'],
    ]);
    expect(readBrowsePage({ references: [], nextOffset: 1000 }).nextOffset).toBe(1000);
  });
});
