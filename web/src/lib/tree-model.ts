// The address-space tree: nodes keyed by their path, loaded page by page, flattened into visible rows.
import type { ReferenceEntry } from './address-space';

export interface TreeNode {
  key: string;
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

export type TreeRow = { kind: 'node'; node: TreeNode } | { kind: 'more'; parent: TreeNode };

/** A node class that cannot have hierarchical children shows no expander. */
export const mayHaveChildren = (ref: ReferenceEntry): boolean => ref.nodeClass !== 4;

export class TreeModel {
  readonly nodes = new Map<string, TreeNode>();
  readonly roots: string[] = [];
  version = 0;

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
    const drop = [...node.children];
    while (drop.length > 0) {
      const child = this.nodes.get(drop.pop()!);
      if (!child) continue;
      drop.push(...child.children);
      this.nodes.delete(child.key);
    }
    node.children = [];
    node.nextOffset = undefined;
    node.error = '';
    this.version++;
  }

  clear(): void {
    this.nodes.clear();
    this.roots.length = 0;
    this.version++;
  }

  /** The rows on screen: expanded nodes' children in order, a "more" row where a page is still missing. */
  visibleRows(): TreeRow[] {
    const rows: TreeRow[] = [];
    const stack: { key: string; parentDone?: TreeNode }[] = [];
    for (let i = this.roots.length - 1; i >= 0; i--) stack.push({ key: this.roots[i] });
    while (stack.length > 0) {
      const entry = stack.pop()!;
      if (entry.parentDone) {
        rows.push({ kind: 'more', parent: entry.parentDone });
        continue;
      }
      const node = this.nodes.get(entry.key);
      if (!node) continue;
      rows.push({ kind: 'node', node });
      if (!node.expanded) continue;
      if (typeof node.nextOffset === 'number' || node.error) stack.push({ key: node.key, parentDone: node });
      for (let i = node.children.length - 1; i >= 0; i--) stack.push({ key: node.children[i] });
    }
    return rows;
  }

  private makeNode(parentKey: string | null, depth: number, ref: ReferenceEntry): TreeNode {
    const key = TreeModel.keyOf(parentKey, ref.nodeId);
    const node: TreeNode = {
      key,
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
