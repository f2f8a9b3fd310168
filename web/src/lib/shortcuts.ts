// Node shortcuts: nodes the user keeps at hand, shared with the detached Node Shortcuts view.
import type { ReferenceEntry } from './address-space';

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
