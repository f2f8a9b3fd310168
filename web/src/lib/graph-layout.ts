// A layered layout of the reference graph: rows by layer (long rows wrap), order by barycentres to cut
// crossings, boxes that never overlap, and ports on the box sides for the edge router.

export interface LayoutInput {
  nodes: readonly { layer: number; displayName: string; nodeId: string }[];
  edges: readonly { source: number; target: number }[];
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A connection point on a box side: 1 top, 2 bottom, 4 left, 8 right (the router's direction flags). */
export interface Port {
  id: number;
  direction: 1 | 2 | 4 | 8;
  /** Relative to the box's top-left corner. */
  x: number;
  y: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface GraphLayout {
  boxes: Box[];
  ports: Port[][];
  /** Per edge, the port ids at its source and target box. */
  edgePorts: { sourcePort: number; targetPort: number }[];
  width: number;
  height: number;
}

export const BOX_HEIGHT = 40;
export const BOX_MIN_WIDTH = 96;
export const BOX_MAX_WIDTH = 240;
const BOX_PADDING = 28;
/** Average advance of the box's name (Inter, 12 px) and node id (Commit Mono, 10 px). */
const NAME_CHAR_WIDTH = 6.6;
const ID_CHAR_WIDTH = 6.1;
export const MAX_ROW_NODES = 24;
const MIN_ROW_NODES = 6;
/** Rows of a layer hold about sqrt(3n) boxes, so a wide layer wraps into a block closer to the view's shape. */
const ROW_SHAPE = 3;
const COLUMN_GAP = 28;
const ROW_GAP = 64;
const ROW_GAP_PER_EDGE = 2;
const ROW_GAP_MAX_EXTRA = 96;
export const LAYOUT_MARGIN = 24;
const ORDER_SWEEPS = 6;
const MAX_SIDE_PORTS_HORIZONTAL = 15;
const MAX_SIDE_PORTS_VERTICAL = 3;
const PORT_SPACING = 10;

/** The box width that fits the node's name and id, within the box limits. */
export function boxWidth(displayName: string, nodeId: string): number {
  const text = Math.max(displayName.length * NAME_CHAR_WIDTH, nodeId.length * ID_CHAR_WIDTH);
  return Math.round(Math.min(BOX_MAX_WIDTH, Math.max(BOX_MIN_WIDTH, text + BOX_PADDING)));
}

/** Rows of node indices: layers from the top, each cut into rows of at most MAX_ROW_NODES. */
function buildRows(input: LayoutInput): number[][] {
  const byLayer = new Map<number, number[]>();
  input.nodes.forEach((node, index) => {
    const list = byLayer.get(node.layer);
    if (list) list.push(index);
    else byLayer.set(node.layer, [index]);
  });
  const rows: number[][] = [];
  for (const layer of [...byLayer.keys()].sort((a, b) => a - b)) {
    const members = byLayer.get(layer)!;
    const cap = Math.min(MAX_ROW_NODES, Math.max(MIN_ROW_NODES, Math.ceil(Math.sqrt(ROW_SHAPE * members.length))));
    for (let start = 0; start < members.length; start += cap) rows.push(members.slice(start, start + cap));
  }
  return rows;
}

/** Reorders each row by the mean position of its neighbours in the row before (down) or after (up). */
function orderRows(rows: number[][], neighbours: number[][], rowOf: Int32Array): void {
  const position = new Float64Array(rowOf.length);
  const place = (row: number[]) => row.forEach((node, i) => (position[node] = i / Math.max(1, row.length - 1)));
  rows.forEach(place);
  for (let sweep = 0; sweep < ORDER_SWEEPS; ++sweep) {
    const down = sweep % 2 === 0;
    for (let step = 1; step < rows.length; ++step) {
      const r = down ? step : rows.length - 1 - step;
      const from = down ? r - 1 : r + 1;
      const weight = new Map<number, number>();
      for (const node of rows[r]) {
        let sum = 0;
        let count = 0;
        for (const other of neighbours[node])
          if (rowOf[other] === from) {
            sum += position[other];
            count += 1;
          }
        weight.set(node, count > 0 ? sum / count : position[node]);
      }
      // A stable sort keeps nodes without neighbours near where they were.
      rows[r].sort((a, b) => weight.get(a)! - weight.get(b)!);
      place(rows[r]);
    }
  }
}

type Side = 1 | 2 | 4 | 8;

/** Lays the graph out; the result's boxes lie inside width × height and never overlap. */
export function layoutGraph(input: LayoutInput): GraphLayout {
  const count = input.nodes.length;
  const rows = buildRows(input);
  const rowOf = new Int32Array(count);
  rows.forEach((row, r) => row.forEach((node) => (rowOf[node] = r)));
  const neighbours: number[][] = Array.from({ length: count }, () => []);
  for (const edge of input.edges)
    if (edge.source !== edge.target) {
      neighbours[edge.source].push(edge.target);
      neighbours[edge.target].push(edge.source);
    }
  orderRows(rows, neighbours, rowOf);

  // Gaps between rows grow with the edges that cross them, so routed edges have room.
  const crossing = new Array<number>(Math.max(0, rows.length - 1)).fill(0);
  for (const edge of input.edges) {
    const a = Math.min(rowOf[edge.source], rowOf[edge.target]);
    const b = Math.max(rowOf[edge.source], rowOf[edge.target]);
    for (let r = a; r < b; ++r) crossing[r] += 1;
  }
  const widths = input.nodes.map((node) => boxWidth(node.displayName, node.nodeId));
  const rowWidths = rows.map((row) => row.reduce((sum, node) => sum + widths[node], 0) + COLUMN_GAP * Math.max(0, row.length - 1));
  const innerWidth = Math.max(0, ...rowWidths);
  const boxes: Box[] = new Array(count);
  let y = LAYOUT_MARGIN;
  rows.forEach((row, r) => {
    let x = LAYOUT_MARGIN + Math.round((innerWidth - rowWidths[r]) / 2);
    for (const node of row) {
      boxes[node] = { x, y, width: widths[node], height: BOX_HEIGHT };
      x += widths[node] + COLUMN_GAP;
    }
    y += BOX_HEIGHT;
    if (r < rows.length - 1) y += ROW_GAP + Math.min(ROW_GAP_MAX_EXTRA, ROW_GAP_PER_EDGE * crossing[r]);
  });
  const { ports, edgePorts } = assignPorts(input, boxes, rowOf);
  return { boxes, ports, edgePorts, width: innerWidth + 2 * LAYOUT_MARGIN, height: y + LAYOUT_MARGIN };
}

const centre = (box: Box): Point => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

/** Chooses the sides each edge leaves and enters by, then spreads the ends of a side over a few ports. */
function assignPorts(input: LayoutInput, boxes: Box[], rowOf: Int32Array) {
  interface End {
    edge: number;
    isSource: boolean;
    along: number;
  }
  const sides: Map<Side, End[]>[] = boxes.map(() => new Map());
  const addEnd = (node: number, side: Side, end: End) => {
    const list = sides[node].get(side);
    if (list) list.push(end);
    else sides[node].set(side, [end]);
  };
  input.edges.forEach((edge, e) => {
    const s = boxes[edge.source];
    const t = boxes[edge.target];
    let sourceSide: Side;
    let targetSide: Side;
    if (edge.source === edge.target) [sourceSide, targetSide] = [8, 1];
    else if (rowOf[edge.target] > rowOf[edge.source]) [sourceSide, targetSide] = [2, 1];
    else if (rowOf[edge.target] < rowOf[edge.source]) [sourceSide, targetSide] = [1, 2];
    else if (s.x < t.x) [sourceSide, targetSide] = [8, 4];
    else [sourceSide, targetSide] = [4, 8];
    const horizontal = (side: Side) => side === 1 || side === 2;
    addEnd(edge.source, sourceSide, { edge: e, isSource: true, along: horizontal(sourceSide) ? centre(t).x : centre(t).y });
    addEnd(edge.target, targetSide, { edge: e, isSource: false, along: horizontal(targetSide) ? centre(s).x : centre(s).y });
  });
  const ports: Port[][] = boxes.map(() => []);
  const edgePorts = input.edges.map(() => ({ sourcePort: 0, targetPort: 0 }));
  boxes.forEach((box, node) => {
    for (const side of [1, 2, 4, 8] as Side[]) {
      const ends = sides[node].get(side);
      if (!ends) continue;
      ends.sort((a, b) => a.along - b.along || a.edge - b.edge);
      const horizontal = side === 1 || side === 2;
      const length = horizontal ? box.width : box.height;
      const cap = horizontal ? Math.min(MAX_SIDE_PORTS_HORIZONTAL, Math.floor(length / PORT_SPACING) - 1) : MAX_SIDE_PORTS_VERTICAL;
      const slots = Math.max(1, Math.min(ends.length, cap));
      const first = ports[node].length + 1;
      for (let s = 0; s < slots; ++s) {
        const offset = Math.round((length * (s + 1)) / (slots + 1));
        ports[node].push({
          id: first + s,
          direction: side,
          x: horizontal ? offset : side === 4 ? 0 : box.width,
          y: horizontal ? (side === 1 ? 0 : box.height) : offset,
        });
      }
      ends.forEach((end, i) => {
        const id = first + Math.floor((i * slots) / ends.length);
        if (end.isSource) edgePorts[end.edge].sourcePort = id;
        else edgePorts[end.edge].targetPort = id;
      });
    }
  });
  return { ports, edgePorts };
}

/** The absolute position of a port of a box. */
export function portPoint(layout: GraphLayout, node: number, portId: number): Point {
  const box = layout.boxes[node];
  const port = layout.ports[node].find((p) => p.id === portId) ?? { x: box.width / 2, y: box.height / 2 };
  return { x: box.x + port.x, y: box.y + port.y };
}

/** Orthogonal stand-in routes when the router has not answered: out of the port, across, into the port. */
export function fallbackRoutes(layout: GraphLayout, edges: LayoutInput['edges']): Point[][] {
  return edges.map((edge, e) => {
    const a = portPoint(layout, edge.source, layout.edgePorts[e].sourcePort);
    const b = portPoint(layout, edge.target, layout.edgePorts[e].targetPort);
    const sourcePort = layout.ports[edge.source].find((p) => p.id === layout.edgePorts[e].sourcePort);
    const vertical = !sourcePort || sourcePort.direction === 1 || sourcePort.direction === 2;
    if (edge.source === edge.target) {
      const box = layout.boxes[edge.source];
      const out = box.x + box.width + 12;
      const up = box.y - 12;
      return [a, { x: out, y: a.y }, { x: out, y: up }, { x: b.x, y: up }, b];
    }
    if (vertical) {
      const mid = Math.round((a.y + b.y) / 2);
      return [a, { x: a.x, y: mid }, { x: b.x, y: mid }, b];
    }
    const mid = Math.round((a.x + b.x) / 2);
    return [a, { x: mid, y: a.y }, { x: mid, y: b.y }, b];
  });
}
