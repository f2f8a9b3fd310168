// The reference graph of one node: its nodes and edges as browsing finds them, breadth first to a depth,
// with every edge kept once whichever of its two ends reported it.
import type { ReferenceEntry } from './address-space';

export type GraphDirection = 'forward' | 'inverse' | 'both';

/** Browse directions of the Browse operation for each graph direction. */
export const BROWSE_DIRECTIONS: Record<GraphDirection, number> = { forward: 0, inverse: 1, both: 2 };

export const MIN_GRAPH_DEPTH = 1;
export const MAX_GRAPH_DEPTH = 5;
export const GRAPH_NODE_LIMITS = [50, 100, 200, 500, 1000, 2000] as const;
/** Browse operations in flight at once while a graph is built. */
export const GRAPH_BROWSE_CONCURRENCY = 64;
/** References read per node (one Browse page). */
export const GRAPH_REFERENCES_PER_NODE = 1000;

export interface GraphNode {
  nodeId: string;
  displayName: string;
  browseName: string;
  nodeClass: number;
  typeDefinitionId: string;
  referenceTypeId: string;
  /** Steps from the root, whatever their direction. */
  depth: number;
  /** Rows from the root: a forward reference leads one down, an inverse one up. */
  layer: number;
  /** A node on another server: shown, never browsed. */
  isRemote: boolean;
}

export interface GraphEdge {
  source: number;
  target: number;
  referenceTypeId: string;
}

export interface BrowseFailure {
  nodeId: string;
  status: number;
  statusName: string;
}

/** Nodes and edges with their lookups; nodes are never removed, so an index stays valid. */
export class ReferenceGraph {
  readonly nodes: GraphNode[] = [];
  readonly edges: GraphEdge[] = [];
  /** References left out because the node limit was reached. */
  omitted = 0;
  private readonly index = new Map<string, number>();
  private readonly edgeKeys = new Set<string>();

  constructor(
    root: ReferenceEntry,
    readonly maxNodes: number,
  ) {
    this.addNode(root, 0, 0);
  }

  indexOf(nodeId: string): number | undefined {
    return this.index.get(nodeId);
  }

  /** Adds what browsing node `from` returned; returns the indices of the nodes it added. */
  addReferences(from: number, references: readonly ReferenceEntry[]): number[] {
    const origin = this.nodes[from];
    const added: number[] = [];
    for (const reference of references) {
      let other = this.index.get(reference.nodeId);
      if (other === undefined) {
        if (this.nodes.length >= this.maxNodes) {
          this.omitted += 1;
          continue;
        }
        other = this.addNode(reference, origin.depth + 1, origin.layer + (reference.isForward ? 1 : -1));
        added.push(other);
      }
      const [source, target] = reference.isForward ? [from, other] : [other, from];
      this.addEdge(source, target, reference.referenceTypeId);
    }
    return added;
  }

  private addNode(entry: ReferenceEntry, depth: number, layer: number): number {
    const index = this.nodes.length;
    this.nodes.push({
      nodeId: entry.nodeId,
      displayName: entry.displayName || entry.browseName || entry.nodeId,
      browseName: entry.browseName,
      nodeClass: entry.nodeClass,
      typeDefinitionId: entry.typeDefinitionId,
      referenceTypeId: entry.referenceTypeId,
      depth,
      layer,
      isRemote: entry.isRemote,
    });
    this.index.set(entry.nodeId, index);
    return index;
  }

  private addEdge(source: number, target: number, referenceTypeId: string): void {
    const key = `${source}\u0000${referenceTypeId}\u0000${target}`;
    if (this.edgeKeys.has(key)) return;
    this.edgeKeys.add(key);
    this.edges.push({ source, target, referenceTypeId });
  }
}

export interface GraphBuildOptions {
  root: ReferenceEntry;
  depth: number;
  maxNodes: number;
  /** One Browse of a node: its references, or the failure. */
  browse: (nodeId: string) => Promise<ReferenceEntry[] | BrowseFailure>;
  onProgress?: (browsed: number, queued: number, nodes: number) => void;
  isCancelled?: () => boolean;
}

export interface GraphBuildResult {
  graph: ReferenceGraph;
  failures: BrowseFailure[];
  cancelled: boolean;
}

const isFailure = (value: ReferenceEntry[] | BrowseFailure): value is BrowseFailure => !Array.isArray(value);

/** Browses from the root level by level to `depth` steps; a cancel keeps what was found so far. */
export async function buildReferenceGraph(options: GraphBuildOptions): Promise<GraphBuildResult> {
  const graph = new ReferenceGraph(options.root, Math.max(1, options.maxNodes));
  const failures: BrowseFailure[] = [];
  const depth = Math.min(MAX_GRAPH_DEPTH, Math.max(MIN_GRAPH_DEPTH, Math.trunc(options.depth)));
  let level = [0];
  let browsed = 0;
  let queued = 1;
  const cancelled = () => options.isCancelled?.() === true;
  for (let step = 0; step < depth && level.length > 0; ++step) {
    const next: number[] = [];
    const answers: (ReferenceEntry[] | BrowseFailure | undefined)[] = new Array(level.length);
    let cursor = 0;
    const worker = async () => {
      while (cursor < level.length && !cancelled()) {
        const slot = cursor++;
        const node = graph.nodes[level[slot]];
        answers[slot] = node.isRemote ? [] : await options.browse(node.nodeId).catch(
          (error: unknown): BrowseFailure => ({ nodeId: node.nodeId, status: 0x80020000, statusName: error instanceof Error ? error.message : String(error) }),
        );
        browsed += 1;
        options.onProgress?.(browsed, queued, graph.nodes.length);
      }
    };
    await Promise.all(Array.from({ length: Math.min(GRAPH_BROWSE_CONCURRENCY, level.length) }, worker));
    // Answers are merged in level order, so the graph does not depend on which answer came first.
    for (let slot = 0; slot < level.length; ++slot) {
      const answer = answers[slot];
      if (answer === undefined) continue;
      if (isFailure(answer)) failures.push(answer);
      else next.push(...graph.addReferences(level[slot], answer));
    }
    if (cancelled()) return { graph, failures, cancelled: true };
    level = next;
    queued += next.length;
    options.onProgress?.(browsed, queued, graph.nodes.length);
  }
  return { graph, failures, cancelled: false };
}

/** Names of the standard reference types by node id. */
export const REFERENCE_TYPE_NAMES: Record<string, string> = {
  'ns=0;i=31': 'References',
  'ns=0;i=32': 'NonHierarchicalReferences',
  'ns=0;i=33': 'HierarchicalReferences',
  'ns=0;i=34': 'HasChild',
  'ns=0;i=35': 'Organizes',
  'ns=0;i=36': 'HasEventSource',
  'ns=0;i=37': 'HasModellingRule',
  'ns=0;i=38': 'HasEncoding',
  'ns=0;i=39': 'HasDescription',
  'ns=0;i=40': 'HasTypeDefinition',
  'ns=0;i=41': 'GeneratesEvent',
  'ns=0;i=44': 'Aggregates',
  'ns=0;i=45': 'HasSubtype',
  'ns=0;i=46': 'HasProperty',
  'ns=0;i=47': 'HasComponent',
  'ns=0;i=48': 'HasNotifier',
  'ns=0;i=49': 'HasOrderedComponent',
  'ns=0;i=51': 'FromState',
  'ns=0;i=52': 'ToState',
  'ns=0;i=53': 'HasCause',
  'ns=0;i=54': 'HasEffect',
  'ns=0;i=56': 'HasHistoricalConfiguration',
  'ns=0;i=117': 'HasSubStateMachine',
  'ns=0;i=3065': 'AlwaysGeneratesEvent',
  'ns=0;i=9004': 'HasTrueSubState',
  'ns=0;i=9005': 'HasFalseSubState',
  'ns=0;i=9006': 'HasCondition',
  'ns=0;i=14476': 'HasPubSubConnection',
  'ns=0;i=15112': 'HasEffectDisable',
  'ns=0;i=17276': 'HasEffectEnable',
  'ns=0;i=17603': 'HasInterface',
  'ns=0;i=17604': 'HasAddIn',
};

/** The reference types of a graph with their edge counts, most used first, then by id. */
export function referenceTypeCounts(edges: readonly GraphEdge[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const edge of edges) counts.set(edge.referenceTypeId, (counts.get(edge.referenceTypeId) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}
