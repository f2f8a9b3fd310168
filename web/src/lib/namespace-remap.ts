// Node id text carried from one namespace table of a server to another: an index means a namespace only with the
// table it was made under, and a server that restarted may number its namespaces otherwise.

/** The namespace index of "ns=<index>;<identifier>" text and the rest; null for namespace 0 and nsu=/svr= ids. */
const INDEXED = /^ns=(\d{1,5});/;

/**
 * The id as it reads under `to`, or the namespace it has lost: `lost` is the namespace URI that `to` no longer
 * has, or `ns=<index>` when `from` had no URI at the index. Ids of namespace 0 and ids that name their namespace
 * by URI (nsu=) or another server (svr=) stay as they are.
 */
export function remapNodeId(id: string, from: readonly string[], to: readonly string[]): { id: string } | { lost: string } {
  const match = INDEXED.exec(id);
  if (!match) return { id };
  const index = Number(match[1]);
  if (index === 0) return { id };
  const uri = index < from.length ? from[index] : '';
  if (!uri) return { lost: `ns=${index}` };
  if (to[index] === uri) return { id };
  const moved = to.indexOf(uri);
  if (moved <= 0) return { lost: uri };
  return { id: `ns=${moved};${id.slice(match[0].length)}` };
}

/** Whether two namespace tables are the same, index by index. */
export function sameNamespaces(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((uri, i) => uri === b[i]);
}
