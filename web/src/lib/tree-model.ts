// The address-space tree: nodes keyed by their path, loaded page by page, flattened into visible rows.
import type { ReferenceEntry } from './address-space';

export interface TreeNode {
  key: string;
  /** Stands for the node while it is in the model (element ids); never reused. */
  serial: number;
  parentKey: string | null;
  depth: number;
  ref: ReferenceEntry;
  expanded: boolean;
  loading: boolean;
  /** Keys of the loaded children, in the server's order. */
  children: string[];
  /** undefined: never loaded; number: the next page's offset; null: every child loaded. */
  nextOffset: number | null | undefined;
  error: string;
}

/** A node row knows its place among its parent's loaded children (1-based) and how many there are: -1 while
 * the parent has pages still to load, when the count is not known yet. */
export type TreeRow = { kind: 'node'; node: TreeNode; position: number; siblings: number } | { kind: 'more'; parent: TreeNode };

/** A node class that cannot have hierarchical children shows no expander. */
/** The set size of children whose count is not known yet. */
export const UNKNOWN_COUNT = -1;

export const mayHaveChildren = (ref: ReferenceEntry): boolean => ref.nodeClass !== 4;

export class TreeModel {
  readonly nodes = new Map<string, TreeNode>();
  readonly roots: string[] = [];
  version = 0;
  private serials = 0;

  static keyOf(parentKey: string | null, nodeId: string): string {
    return parentKey === null ? nodeId : `${parentKey}\u0000${nodeId}`;
  }

  addRoot(ref: ReferenceEntry): TreeNode {
    const node = this.makeNode(null, 0, ref);
    this.roots.push(node.key);
    this.version++;
    return node;
  }

  /** Appends one page of children; a child already present under the parent is not added twice. */
  appendPage(parentKey: string, references: readonly ReferenceEntry[], nextOffset: number | null): void {
    const parent = this.nodes.get(parentKey);
    if (!parent) return;
    for (const ref of references) {
      const key = TreeModel.keyOf(parentKey, ref.nodeId);
      if (this.nodes.has(key)) continue;
      this.makeNode(parentKey, parent.depth + 1, ref);
      parent.children.push(key);
    }
    parent.nextOffset = nextOffset;
    parent.loading = false;
    parent.error = '';
    this.version++;
  }

  setLoading(key: string, loading: boolean): void {
    const node = this.nodes.get(key);
    if (node) {
      node.loading = loading;
      this.version++;
    }
  }

  setError(key: string, error: string): void {
    const node = this.nodes.get(key);
    if (node) {
      node.error = error;
      node.loading = false;
      this.version++;
    }
  }

  setExpanded(key: string, expanded: boolean): void {
    const node = this.nodes.get(key);
    if (node && node.expanded !== expanded) {
      node.expanded = expanded;
      this.version++;
    }
  }

  /** Forgets a node's children so that the next expansion loads them again. */
  resetChildren(key: string): void {
    const node = this.nodes.get(key);
    if (!node) return;
    for (const child of node.children) this.dropBranch(child);
    node.children = [];
    node.nextOffset = undefined;
    node.error = '';
    this.version++;
  }

  /**
   * Puts the children of a fresh browse in place of the loaded ones: a child still there keeps its node (and so
   * its expansion and its loaded children), one that is gone goes with its branch, a new one is added.
   */
  replaceChildren(key: string, references: readonly ReferenceEntry[], nextOffset: number | null): void {
    const node = this.nodes.get(key);
    if (!node) return;
    const children: string[] = [];
    const kept = new Set<string>();
    for (const ref of references) {
      const childKey = TreeModel.keyOf(key, ref.nodeId);
      if (kept.has(childKey)) continue;
      const existing = this.nodes.get(childKey);
      if (existing) existing.ref = ref;
      else this.makeNode(key, node.depth + 1, ref);
      kept.add(childKey);
      children.push(childKey);
    }
    for (const childKey of node.children) if (!kept.has(childKey)) this.dropBranch(childKey);
    node.children = children;
    node.nextOffset = nextOffset;
    node.loading = false;
    node.error = '';
    this.version++;
  }

  /**
   * The node ids under another namespace table: each node takes the id `remap` gives (its key with it), a node
   * without one goes with its branch. Returns the new key of every node kept, by its old key.
   */
  remapIds(remap: (nodeId: string) => string | null): Map<string, string> {
    const keys = new Map<string, string>();
    const nodes = [...this.nodes.values()];
    this.nodes.clear();
    const place = (node: TreeNode, parentKey: string | null): string | null => {
      const nodeId = remap(node.ref.nodeId);
      if (nodeId === null) return null;
      const key = TreeModel.keyOf(parentKey, nodeId);
      if (this.nodes.has(key)) return null;
      keys.set(node.key, key);
      const children = node.children;
      Object.assign(node, { key, parentKey, ref: { ...node.ref, nodeId }, children: [] as string[] });
      this.nodes.set(key, node);
      for (const childKey of children) {
        const child = byKey.get(childKey);
        const placed = child ? place(child, key) : null;
        if (placed) node.children.push(placed);
      }
      return key;
    };
    const byKey = new Map(nodes.map((node) => [node.key, node]));
    const roots = this.roots.splice(0);
    for (const root of roots) {
      const node = byKey.get(root);
      const placed = node ? place(node, null) : null;
      if (placed) this.roots.push(placed);
    }
    this.version++;
    return keys;
  }

  clear(): void {
    this.nodes.clear();
    this.roots.length = 0;
    this.version++;
  }

  /** The rows on screen: expanded nodes' children in order, a "more" row where a page is still missing. */
  visibleRows(): TreeRow[] {
    const rows: TreeRow[] = [];
    const stack: { key: string; position: number; siblings: number; parentDone?: TreeNode }[] = [];
    for (let i = this.roots.length - 1; i >= 0; i--) stack.push({ key: this.roots[i], position: i + 1, siblings: this.roots.length });
    while (stack.length > 0) {
      const entry = stack.pop()!;
      if (entry.parentDone) {
        rows.push({ kind: 'more', parent: entry.parentDone });
        continue;
      }
      const node = this.nodes.get(entry.key);
      if (!node) continue;
      rows.push({ kind: 'node', node, position: entry.position, siblings: entry.siblings });
      if (!node.expanded) continue;
      if (typeof node.nextOffset === 'number' || node.error) stack.push({ key: node.key, position: 0, siblings: 0, parentDone: node });
      const count = node.children.length;
      const known = node.nextOffset === null ? count : UNKNOWN_COUNT;
      for (let i = count - 1; i >= 0; i--) stack.push({ key: node.children[i], position: i + 1, siblings: known });
    }
    return rows;
  }

  /** Removes a node and everything loaded below it. */
  private dropBranch(key: string): void {
    const drop = [key];
    while (drop.length > 0) {
      const node = this.nodes.get(drop.pop()!);
      if (!node) continue;
      drop.push(...node.children);
      this.nodes.delete(node.key);
    }
  }

  private makeNode(parentKey: string | null, depth: number, ref: ReferenceEntry): TreeNode {
    const key = TreeModel.keyOf(parentKey, ref.nodeId);
    const node: TreeNode = {
      key,
      serial: ++this.serials,
      parentKey,
      depth,
      ref,
      expanded: false,
      loading: false,
      children: [],
      nextOffset: undefined,
      error: '',
    };
    this.nodes.set(key, node);
    return node;
  }
}
