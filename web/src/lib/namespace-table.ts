// The namespace table a window's stored node ids were made under, followed from session to session: when a
// session comes up with another table, the ids are remapped by URI before anything is sent.
import { remapNodeId, sameNamespaces } from './namespace-remap';

export type NodeIdRemap = (id: string) => { id: string } | { lost: string };

export class NamespaceTable {
  private table: readonly string[] = [];

  /** A session came up with `next`: the remap from the table before, or null when the ids hold as they are. */
  moved(next: readonly string[]): NodeIdRemap | null {
    const before = this.table;
    if (next.length > 0) this.table = next;
    if (before.length === 0 || next.length === 0 || sameNamespaces(before, next)) return null;
    return (id) => remapNodeId(id, before, next);
  }

  /** Forgets the table: the ids a window holds of another server are not remapped into the next one's. */
  reset(): void {
    this.table = [];
  }
}

/** The words for an id whose namespace the server's table no longer has. */
export const lostNamespaceText = (lost: string): string =>
  /^ns=\d+$/.test(lost) ? `namespace index ${lost.slice(3)} had no URI` : `the server no longer has namespace ${lost}`;
