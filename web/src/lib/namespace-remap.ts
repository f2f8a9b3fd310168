// Node ids across a change of the server's namespace table: an id is kept by its namespace's URI, so a stored
// index never goes to a server whose table moved.

/** The id under `to` for an id made under `from`; `lost` names the URI that is gone, or the index that had none. */
export function remapNodeId(id: string, from: readonly string[], to: readonly string[]): { id: string } | { lost: string } {
  const match = /^ns=(\d+);(.*)$/s.exec(id);
  // Namespace 0 (no ns= part), or an id that names its URI (nsu=): the same under every table.
  if (!match) return { id };
  const index = Number(match[1]);
  if (index === 0) return { id };
  const uri = from[index];
  if (uri === undefined) return { lost: String(index) };
  const next = to.indexOf(uri);
  if (next < 0) return { lost: uri };
  return { id: `ns=${next};${match[2]}` };
}

export function sameNamespaces(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((uri, i) => uri === b[i]);
}
