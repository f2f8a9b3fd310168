// Node shortcuts: nodes the user keeps at hand, shared with the detached Node Shortcuts view.
import type { ReferenceEntry } from './address-space';
import type { NodeIdRemap } from './namespace-table';

export interface Shortcut {
  nodeId: string;
  displayName: string;
  nodeClass: number;
  /** The node it was added under: the object a method is called on. */
  parentNodeId: string;
}

export interface ShortcutsState {
  shortcuts: Shortcut[];
}

/** The most shortcuts kept. */
export const SHORTCUT_LIMIT = 500;

export type ShortcutAction = { type: 'select'; nodeId: string } | { type: 'remove'; nodeId: string };

export function addShortcut(list: readonly Shortcut[], node: ReferenceEntry, parentNodeId: string): Shortcut[] {
  if (list.some((s) => s.nodeId === node.nodeId) || list.length >= SHORTCUT_LIMIT) return [...list];
  return [...list, { nodeId: node.nodeId, displayName: node.displayName, nodeClass: node.nodeClass, parentNodeId }];
}

export function removeShortcut(list: readonly Shortcut[], nodeId: string): Shortcut[] {
  return list.filter((s) => s.nodeId !== nodeId);
}

/** A state from the other window; entries of the wrong form are dropped. */
export function readShortcutsState(payload: unknown): ShortcutsState {
  const raw = typeof payload === 'object' && payload !== null ? (payload as { shortcuts?: unknown }).shortcuts : undefined;
  const shortcuts: Shortcut[] = [];
  if (Array.isArray(raw))
    for (const item of raw.slice(0, SHORTCUT_LIMIT)) {
      if (typeof item !== 'object' || item === null) continue;
      const s = item as Record<string, unknown>;
      if (typeof s.nodeId !== 'string') continue;
      shortcuts.push({
        nodeId: s.nodeId,
        displayName: typeof s.displayName === 'string' ? s.displayName : s.nodeId,
        nodeClass: typeof s.nodeClass === 'number' ? s.nodeClass : 0,
        parentNodeId: typeof s.parentNodeId === 'string' ? s.parentNodeId : '',
      });
    }
  return { shortcuts };
}

/** An action from the Node Shortcuts view; null when it is not one. */
export function readShortcutAction(payload: unknown): ShortcutAction | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const action = payload as { type?: unknown; nodeId?: unknown };
  if (typeof action.nodeId !== 'string') return null;
  if (action.type === 'select' || action.type === 'remove') return { type: action.type, nodeId: action.nodeId };
  return null;
}

export function shortcutReference(shortcut: Shortcut): ReferenceEntry {
  return {
    nodeId: shortcut.nodeId,
    browseName: shortcut.displayName,
    browsePathElement: shortcut.displayName,
    displayName: shortcut.displayName,
    referenceTypeId: '',
    typeDefinitionId: '',
    nodeClass: shortcut.nodeClass,
    isForward: true,
    isRemote: false,
  };
}

/** A shortcut dropped by a remap, with the namespace it lost. */
export interface LostShortcut {
  shortcut: Shortcut;
  namespace: string;
}

/**
 * The shortcuts as they read under a moved namespace table: node and parent ids mapped by namespace URI; a
 * shortcut whose node lost its namespace is dropped and listed, one whose parent did keeps no parent.
 */
export function remapShortcuts(list: readonly Shortcut[], remap: NodeIdRemap): { shortcuts: Shortcut[]; lost: LostShortcut[] } {
  const shortcuts: Shortcut[] = [];
  const lost: LostShortcut[] = [];
  for (const shortcut of list) {
    const node = remap(shortcut.nodeId);
    if ('lost' in node) {
      lost.push({ shortcut, namespace: node.lost });
      continue;
    }
    const parent = shortcut.parentNodeId ? remap(shortcut.parentNodeId) : { id: '' };
    if (shortcuts.some((s) => s.nodeId === node.id)) continue;
    shortcuts.push({ ...shortcut, nodeId: node.id, parentNodeId: 'id' in parent ? parent.id : '' });
  }
  return { shortcuts, lost };
}

/** What the user is told of shortcuts a remap dropped; '' for none. */
export function lostShortcutsText(lost: readonly LostShortcut[]): string {
  if (lost.length === 0) return '';
  const namespaces = [...new Set(lost.map((l) => l.namespace))].join(', ');
  const names = lost.map((l) => l.shortcut.displayName).join(', ');
  return `${lost.length === 1 ? 'A shortcut was' : `${lost.length} shortcuts were`} removed because the server no longer has ${namespaces}: ${names}.`;
}
