import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ReferenceEntry } from '../src/lib/address-space';
import { fallbackRoutes, layoutGraph, MAX_ROW_NODES, type GraphLayout } from '../src/lib/graph-layout';
import { buildReferenceGraph, ReferenceGraph, type BrowseFailure } from '../src/lib/graph-model';
import { GraphRouter, readRoutingAnswer, routingSnapshot } from '../src/lib/graph-routing';
import { drawGraph, exportLimitError, graphSvg, MAX_EXPORT_SVG_BYTES, xmlText } from '../src/lib/graph-svg';

const ref = (nodeId: string, referenceTypeId = 'ns=0;i=47', isForward = true, nodeClass = 1): ReferenceEntry => ({
  nodeId,
  browseName: nodeId,
  browsePathElement: nodeId,
  displayName: nodeId,
  referenceTypeId,
  typeDefinitionId: '',
  nodeClass,
  isForward,
  isRemote: false,
});

/** A server as a table: node id to its references (both directions). */
type Server = Record<string, ReferenceEntry[]>;

/** A deterministic pseudo-random generator, so each graph case is the same on every run. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

/** A server of `count` nodes: a tree plus extra cross references, each reported from both ends. */
function randomServer(count: number, extra: number, seed: number): Server {
  const next = random(seed);
  const server: Server = {};
  for (let i = 0; i < count; ++i) server[`n${i}`] = [];
  const link = (a: number, b: number, type: string) => {
    server[`n${a}`].push(ref(`n${b}`, type, true));
    if (a !== b) server[`n${b}`].push(ref(`n${a}`, type, false));
  };
  for (let i = 1; i < count; ++i) link(Math.floor(next() * i), i, next() < 0.5 ? 'ns=0;i=47' : 'ns=0;i=35');
  for (let i = 0; i < extra; ++i) link(Math.floor(next() * count), Math.floor(next() * count), 'ns=0;i=40');
  return server;
}

const browseOf = (server: Server) => async (nodeId: string) => server[nodeId] ?? [];

describe('reference graph', () => {
  it('keeps an edge once when both of its ends report it, and places nodes by direction', () => {
    const graph = new ReferenceGraph(ref('B'), 10);
    graph.addReferences(0, [ref('A', 'ns=0;i=35', false), ref('C', 'ns=0;i=47', true), ref('C', 'ns=0;i=47', true)]);
    graph.addReferences(graph.indexOf('A')!, [ref('B', 'ns=0;i=35', true)]);
    graph.addReferences(graph.indexOf('C')!, [ref('B', 'ns=0;i=47', false), ref('B', 'ns=0;i=46', false)]);
    const edges = graph.edges.map((e) => `${graph.nodes[e.source].nodeId}-${e.referenceTypeId}->${graph.nodes[e.target].nodeId}`);
    expect(edges).toEqual(['A-ns=0;i=35->B', 'B-ns=0;i=47->C', 'B-ns=0;i=46->C']);
    expect(graph.nodes.map((n) => [n.nodeId, n.layer, n.depth])).toEqual([
      ['B', 0, 0],
      ['A', -1, 1],
      ['C', 1, 1],
    ]);
  });

  it('stops adding nodes at the limit but keeps edges between nodes it has', () => {
    const graph = new ReferenceGraph(ref('R'), 3);
    graph.addReferences(0, [ref('A'), ref('B'), ref('C'), ref('D'), ref('R', 'ns=0;i=45')]);
    expect(graph.nodes.map((n) => n.nodeId)).toEqual(['R', 'A', 'B']);
    expect(graph.omitted).toBe(2);
    expect(graph.edges).toHaveLength(3); // R->A, R->B and the self reference
  });

  it('browses to the chosen depth and no further', async () => {
    const server: Server = { R: [ref('A')], A: [ref('B')], B: [ref('C')], C: [ref('D')] };
    const browsed: string[] = [];
    for (const [depth, nodes] of [
      [1, ['R', 'A']],
      [2, ['R', 'A', 'B']],
      [4, ['R', 'A', 'B', 'C', 'D']],
    ] as const) {
      browsed.length = 0;
      const { graph } = await buildReferenceGraph({
        root: ref('R'),
        depth,
        maxNodes: 100,
        browse: async (id) => (browsed.push(id), server[id] ?? []),
      });
      expect(graph.nodes.map((n) => n.nodeId)).toEqual(nodes);
      expect(browsed).toHaveLength(depth);
    }
  });

  it('gives the same graph whatever order the answers come in', async () => {
    const server = randomServer(60, 30, 7);
    const inOrder = await buildReferenceGraph({ root: ref('n0'), depth: 5, maxNodes: 1000, browse: browseOf(server) });
    const next = random(3);
    const shuffled = await buildReferenceGraph({
      root: ref('n0'),
      depth: 5,
      maxNodes: 1000,
      browse: (id) => new Promise((resolve) => setTimeout(() => resolve(server[id] ?? []), Math.floor(next() * 5))),
    });
    expect(shuffled.graph.nodes).toEqual(inOrder.graph.nodes);
    expect(shuffled.graph.edges).toEqual(inOrder.graph.edges);
  });

  it('reports nodes that cannot be browsed and keeps a cancelled graph as far as it got', async () => {
    const failure: BrowseFailure = { nodeId: 'A', status: 0x80340000, statusName: 'BadNodeIdUnknown' };
    const server: Server = { R: [ref('A'), ref('B')], B: [ref('C')] };
    const failed = await buildReferenceGraph({
      root: ref('R'),
      depth: 3,
      maxNodes: 100,
      browse: async (id) => (id === 'A' ? failure : (server[id] ?? [])),
    });
    expect(failed.failures).toEqual([failure]);
    expect(failed.graph.nodes.map((n) => n.nodeId)).toEqual(['R', 'A', 'B', 'C']);

    let calls = 0;
    const cancelled = await buildReferenceGraph({
      root: ref('R'),
      depth: 3,
      maxNodes: 100,
      browse: browseOf(server),
      isCancelled: () => ++calls > 2,
    });
    expect(cancelled.cancelled).toBe(true);
    expect(cancelled.graph.nodes.map((n) => n.nodeId)).toEqual(['R', 'A', 'B']);
  });
});

const overlaps = (a: GraphLayout['boxes'][number], b: GraphLayout['boxes'][number]) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('layered layout', () => {
  const cases = [
    { name: 'a single node', count: 1, extra: 0 },
    { name: 'a small tree', count: 12, extra: 0 },
    { name: 'a graph with cycles and self references', count: 80, extra: 60 },
    { name: 'a wide fan that wraps rows', count: 3 * MAX_ROW_NODES + 5, extra: 10 },
    { name: 'a large graph', count: 600, extra: 400 },
  ];
  for (const { name, count, extra } of cases)
    it(`lays out ${name} without overlaps and with valid ports for every edge`, async () => {
      const server = randomServer(count, extra, count);
      const { graph } = await buildReferenceGraph({ root: ref('n0'), depth: 5, maxNodes: 2000, browse: browseOf(server) });
      const layout = layoutGraph(graph);
      const { boxes } = layout;
      expect(boxes).toHaveLength(graph.nodes.length);
      const problems: string[] = [];
      for (let i = 0; i < boxes.length; ++i) {
        const box = boxes[i];
        if (box.x < 0 || box.y < 0 || box.x + box.width > layout.width || box.y + box.height > layout.height) problems.push(`box ${i} outside`);
        for (let j = i + 1; j < boxes.length; ++j) if (overlaps(box, boxes[j])) problems.push(`boxes ${i} and ${j} overlap`);
        // Rows keep the layers in order: a node one layer further down is never drawn higher.
        for (let j = 0; j < boxes.length; ++j)
          if (graph.nodes[i].layer < graph.nodes[j].layer && !(box.y < boxes[j].y)) problems.push(`layers of ${i} and ${j}`);
      }
      // The ports obey the router's rules.
      layout.ports.forEach((ports, node) => {
        const box = boxes[node];
        if (ports.length > 64 || new Set(ports.map((p) => p.id)).size !== ports.length) problems.push(`ports of ${node}`);
        for (const p of ports) {
          const onSide = { 1: p.y === 0, 2: p.y === box.height, 4: p.x === 0, 8: p.x === box.width }[p.direction];
          if (!onSide || p.x < 0 || p.x > box.width || p.y < 0 || p.y > box.height) problems.push(`port ${p.id} of ${node}`);
        }
      });
      expect(problems).toEqual([]);
      const snapshot = routingSnapshot(9, layout, graph.edges);
      expect(snapshot.edges).toHaveLength(graph.edges.length);
      snapshot.edges.forEach((edge, e) => {
        expect([edge.source, edge.target]).toEqual([graph.edges[e].source, graph.edges[e].target]);
        expect(snapshot.nodes[edge.source].ports.some((p) => p.id === edge.sourcePort)).toBe(true);
        expect(snapshot.nodes[edge.target].ports.some((p) => p.id === edge.targetPort)).toBe(true);
      });
      expect(new Set(graph.edges.map((e) => `${e.source}/${e.referenceTypeId}/${e.target}`)).size).toBe(graph.edges.length);
      expect(fallbackRoutes(layout, graph.edges)).toHaveLength(graph.edges.length);
    });
});

describe('routing answers', () => {
  afterEach(() => vi.useRealTimers());

  it('reads routes and refuses answers of the wrong form', () => {
    const cases: [unknown, number, unknown][] = [
      [{ id: 1, routes: [[{ x: 1, y: 2 }, { x: 1, y: 9 }], []] }, 2, { routes: [[{ x: 1, y: 2 }, { x: 1, y: 9 }], []] }],
      [{ id: 1, error: 'Missing routing port' }, 1, { error: 'Missing routing port' }],
      [{ id: 1, routes: [] }, 1, { error: 'The router returned an invalid answer' }],
      [{ id: 1 }, 0, { error: 'The router returned an invalid answer' }],
      [{ id: 1, routes: [[{ x: 'a', y: 2 }]] }, 1, { error: 'The router returned an invalid answer' }],
      [[1], 0, { error: 'The router returned an invalid answer' }],
    ];
    for (const [answer, edges, expected] of cases) expect(readRoutingAnswer(answer, edges)).toEqual(expected);
  });

  it('answers only the latest request and cancels one it gives up on', async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    const router = new GraphRouter((text) => sent.push(text), 1000);
    const layout = layoutGraph({ nodes: [{ layer: 0, displayName: 'a', nodeId: 'a' }, { layer: 1, displayName: 'b', nodeId: 'b' }], edges: [{ source: 0, target: 1 }] });
    const edges = [{ source: 0, target: 1 }];
    const first = router.route(layout, edges);
    const second = router.route(layout, edges);
    expect(sent.map((t) => (t === 'cancel' ? t : JSON.parse(t).id))).toEqual([1, 'cancel', 2]);
    expect(await first).toEqual({ cancelled: true });
    router.receive({ id: 1, routes: [[]] }); // stale
    expect(router.busy).toBe(true);
    router.receive({ id: 2, routes: [[{ x: 0, y: 0 }]] });
    expect(await second).toEqual({ routes: [[{ x: 0, y: 0 }]] });

    const third = router.route(layout, edges);
    vi.advanceTimersByTime(1000);
    expect(await third).toEqual({ error: 'Routing timed out' });
    expect(sent.at(-1)).toBe('cancel');
    const fourth = router.route(layout, edges);
    router.cancel();
    expect(await fourth).toEqual({ cancelled: true });
    expect(sent.at(-1)).toBe('cancel');
  });
});

/** Element names of an SVG text, checking that every element closes in order. */
function svgElements(svg: string): string[] {
  const names: string[] = [];
  const open: string[] = [];
  for (const match of svg.matchAll(/<(\/?)([A-Za-z][\w:-]*)[^>]*?(\/?)>/g)) {
    const [, closing, name, selfClosing] = match;
    if (closing) expect(open.pop()).toBe(name);
    else {
      names.push(name);
      if (!selfClosing) open.push(name);
    }
  }
  expect(open).toEqual([]);
  return names;
}

describe('graph export SVG', () => {
  const allowed = new Set(['svg', 'g', 'path', 'rect', 'ellipse', 'polygon', 'text', 'title', 'defs', 'style', 'marker', 'clipPath']);

  it('uses only the elements the export accepts and escapes the server texts', async () => {
    const hostile = ref('ns=1;s=<script>&"\'\u0001', 'ns=2;i=7');
    hostile.displayName = '<b onload="x">A & B</b>';
    const { graph } = await buildReferenceGraph({ root: ref('R'), depth: 1, maxNodes: 10, browse: async () => [hostile, ref('S', 'ns=0;i=35')] });
    const layout = layoutGraph(graph);
    const drawing = drawGraph(graph.nodes, graph.edges, layout, fallbackRoutes(layout, graph.edges), { 'ns=2;i=7': 'Feeds <&>' });
    const { svg, width, height } = graphSvg(drawing);
    expect(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg"')).toBe(true);
    for (const name of svgElements(svg)) expect(allowed.has(name), name).toBe(true);
    expect(svg).not.toMatch(/url\((?!#)/);
    expect(svg).not.toMatch(/<[^>]*\son\w+=/);
    expect(svg).not.toContain('\u0001');
    expect(svg).toContain('&lt;b onload=&quot;x&quot;&gt;A &amp; B&lt;/b&gt;');
    expect(svg).toContain('Feeds &lt;&amp;&gt; (1)');
    expect(svg.match(/<path class="e" d="M/g)?.length).toBe(graph.edges.length + drawing.legend.length);
    expect(width).toBe(layout.width);
    expect(height).toBeGreaterThan(layout.height);
  });

  it('escapes XML text and drops characters XML cannot hold', () => {
    const cases: [string, string][] = [
      ['plain', 'plain'],
      [`a<b>&"'`, 'a&lt;b&gt;&amp;&quot;&apos;'],
      ['tab\tand\u0000nul\uFFFF', 'tab\tandnul'],
      ['é 漢 😀', 'é 漢 😀'],
    ];
    for (const [input, expected] of cases) expect(xmlText(input)).toBe(expected);
  });

  it('refuses exports over the host limits before sending them', () => {
    expect(exportLimitError('<svg/>', 100, 100)).toBeNull();
    expect(exportLimitError('x'.repeat(MAX_EXPORT_SVG_BYTES + 1), 100, 100)).toMatch(/too large/);
    expect(exportLimitError('é'.repeat(MAX_EXPORT_SVG_BYTES / 2 + 1), 100, 100)).toMatch(/too large/);
    expect(exportLimitError('<svg/>', 32_769, 10)).toMatch(/32768 px/);
  });
});
