// Node id text carried from one namespace table of a server to another: an index means a namespace only with the
// table it was made under, and a server that restarted may number its namespaces otherwise.
import { formatNodeId, parseNodeId } from './node-id';

/**
 * The id as it reads under `to`, or the namespace it has lost: `lost` is the namespace URI that `to` no longer
 * has, or `ns=<index>` when `from` had no URI at the index. Ids of namespace 0, ids that name their namespace by
 * URI (nsu=) or another server (svr=), and text that is no node id stay as they are.
 */
export function remapNodeId(id: string, from: readonly string[], to: readonly string[]): { id: string } | { lost: string } {
  const parsed = parseNodeId(id, true);
  if (!parsed.ok) return { id };
  const parts = parsed.value;
  if (parts.serverIndex !== 0 || parts.namespaceUri || parts.namespace === 0) return { id };
  const index = parts.namespace;
  const uri = index < from.length ? from[index] : '';
  if (!uri) return { lost: `ns=${index}` };
  if (to[index] === uri) return { id };
  const moved = to.indexOf(uri);
  if (moved <= 0) return { lost: uri };
  return { id: formatNodeId({ ...parts, namespace: moved }) };
}

/** Whether two namespace tables are the same, index by index. */
export function sameNamespaces(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((uri, i) => uri === b[i]);
}
