import { describe, expect, it } from 'vitest';
import type { ReferenceEntry } from '../src/lib/address-space';
import { remapNodeId } from '../src/lib/namespace-remap';
import {
  addShortcut,
  lostShortcutsText,
  readShortcutAction,
  readShortcutsState,
  remapShortcuts,
  removeShortcut,
  SHORTCUT_LIMIT,
} from '../src/lib/shortcuts';

const node = (nodeId: string): ReferenceEntry => ({
  nodeId,
  browseName: nodeId,
  browsePathElement: nodeId,
  displayName: `Name of ${nodeId}`,
  referenceTypeId: '',
  typeDefinitionId: '',
  nodeClass: 2,
  isForward: true,
  isRemote: false,
});

describe('node shortcuts', () => {
  it('adds a node once, keeps the order and removes by node id', () => {
    let list = addShortcut([], node('ns=2;s=A'), 'ns=2;s=P');
    list = addShortcut(list, node('ns=2;s=B'), '');
    list = addShortcut(list, node('ns=2;s=A'), '');
    expect(list.map((s) => s.nodeId)).toEqual(['ns=2;s=A', 'ns=2;s=B']);
    expect(list[0]).toEqual({ nodeId: 'ns=2;s=A', displayName: 'Name of ns=2;s=A', nodeClass: 2, parentNodeId: 'ns=2;s=P' });
    expect(removeShortcut(list, 'ns=2;s=A').map((s) => s.nodeId)).toEqual(['ns=2;s=B']);
  });

  it('stops at its limit', () => {
    let list = addShortcut([], node('ns=2;i=0'), '');
    for (let i = 1; i <= SHORTCUT_LIMIT; i++) list = addShortcut(list, node(`ns=2;i=${i}`), '');
    expect(list).toHaveLength(SHORTCUT_LIMIT);
  });

  it('reads a state from the other window, dropping entries of the wrong form', () => {
    expect(readShortcutsState({ shortcuts: [{ nodeId: 'ns=1;i=5' }, { displayName: 'no id' }, 7] })).toEqual({
      shortcuts: [{ nodeId: 'ns=1;i=5', displayName: 'ns=1;i=5', nodeClass: 0, parentNodeId: '' }],
    });
    expect(readShortcutsState(null)).toEqual({ shortcuts: [] });
  });

  it.each([
    [{ type: 'select', nodeId: 'ns=1;i=5' }, { type: 'select', nodeId: 'ns=1;i=5' }],
    [{ type: 'remove', nodeId: 'ns=1;i=5' }, { type: 'remove', nodeId: 'ns=1;i=5' }],
    [{ type: 'delete-all' }, null],
    [{ type: 'select', nodeId: 5 }, null],
    ['select', null],
  ])('reads the action %j', (payload, action) => {
    expect(readShortcutAction(payload)).toEqual(action);
  });
});

describe('node shortcuts under a new namespace table', () => {
  const UA = 'http://opcfoundation.org/UA/';
  const from = [UA, 'urn:server', 'urn:padding', 'urn:world', 'urn:gone'];
  const to = [UA, 'urn:server', 'urn:padding', 'urn:other', 'urn:world'];

  it('maps node and parent ids by namespace URI and drops what lost its namespace', () => {
    let list = addShortcut([], node('ns=3;s=Double'), 'ns=3;s=Folder');
    list = addShortcut(list, node('ns=2;s=Pad'), 'i=85');
    list = addShortcut(list, node('ns=4;s=Old'), 'ns=3;s=Folder');
    list = addShortcut(list, node('ns=3;s=Method'), 'ns=4;s=OldObject');
    const { shortcuts, lost } = remapShortcuts(list, (id) => remapNodeId(id, from, to));
    expect(shortcuts.map((s) => [s.nodeId, s.parentNodeId])).toEqual([
      ['ns=4;s=Double', 'ns=4;s=Folder'],
      ['ns=2;s=Pad', 'i=85'],
      ['ns=4;s=Method', ''],
    ]);
    expect(lost).toEqual([{ shortcut: list[2], namespace: 'urn:gone' }]);
    expect(lostShortcutsText(lost)).toBe('A shortcut was removed because the server no longer has urn:gone: Name of ns=4;s=Old.');
    expect(lostShortcutsText([])).toBe('');
  });

  it('keeps every shortcut as it is under the same table', () => {
    const list = addShortcut(addShortcut([], node('ns=3;s=A'), ''), node('i=2253'), '');
    expect(remapShortcuts(list, (id) => remapNodeId(id, from, [...from]))).toEqual({ shortcuts: list, lost: [] });
  });
});
