// What the Graph pane draws (boxes, routed edges, legend) and its SVG text for the host's graph export,
// which takes only svg, g, path, rect, text, title, defs, style and marker elements and no external references.
import { nodeClassName } from './address-space';
import { BOX_HEIGHT, type GraphLayout, type Point } from './graph-layout';
import { REFERENCE_TYPE_NAMES, referenceTypeCounts, type GraphEdge, type GraphNode } from './graph-model';

export const GRAPH_FONT = "'zenk Inter', Inter, system-ui, sans-serif";
export const GRAPH_MONO_FONT = "'zenk Commit Mono', 'Commit Mono', ui-monospace, monospace";
/** The export's limits (the host refuses anything larger). */
export const MAX_EXPORT_SVG_BYTES = 1_048_576;
export const MAX_EXPORT_SIDE = 32_768;

const NAME_CHAR_WIDTH = 6.6;
const ID_CHAR_WIDTH = 6.1;
const TEXT_INSET = 10;
const LEGEND_ROW = 18;
const LEGEND_TOP_GAP = 12;
const LEGEND_SWATCH = 22;
const LEGEND_BOTTOM_GAP = 8;

/** Fixed colours of the common reference types; others take the palette in legend order. */
const TYPE_COLOURS: Record<string, string> = {
  'ns=0;i=35': '#2e7d32',
  'ns=0;i=47': '#1f5fa8',
  'ns=0;i=46': '#7b4fa6',
  'ns=0;i=40': '#b26a00',
  'ns=0;i=45': '#c62828',
  'ns=0;i=37': '#607d8b',
  'ns=0;i=49': '#00838f',
};
const PALETTE = ['#ad1457', '#00897b', '#5d4037', '#3949ab', '#827717', '#6d4c41', '#d81b60', '#00695c', '#8d6e63', '#455a64'];

/** Fill and stroke of a box by node class: the print colours of the export. */
export const NODE_CLASS_STYLES: Record<number, { fill: string; stroke: string }> = {
  1: { fill: '#fff8e8', stroke: '#b7791f' },
  2: { fill: '#eef4fb', stroke: '#1f5fa8' },
  4: { fill: '#edf7ee', stroke: '#2e7d32' },
  8: { fill: '#f4eff9', stroke: '#6a1b9a' },
  16: { fill: '#f4eff9', stroke: '#6a1b9a' },
  32: { fill: '#f4eff9', stroke: '#6a1b9a' },
  64: { fill: '#f4eff9', stroke: '#6a1b9a' },
  128: { fill: '#f7eef5', stroke: '#8e24aa' },
};
export const DEFAULT_NODE_STYLE = { fill: '#f4f5f7', stroke: '#5b6470' };

export interface DrawnNode {
  index: number;
  x: number;
  y: number;
  width: number;
  height: number;
  name: string;
  detail: string;
  tooltip: string;
  nodeClass: number;
  fill: string;
  stroke: string;
  isRoot: boolean;
}

export interface DrawnEdge {
  index: number;
  source: number;
  target: number;
  path: string;
  colour: number;
}

export interface LegendEntry {
  referenceTypeId: string;
  name: string;
  colour: string;
  count: number;
}

export interface GraphDrawing {
  width: number;
  height: number;
  nodes: DrawnNode[];
  edges: DrawnEdge[];
  legend: LegendEntry[];
}

/** The text cut to `max` characters, with an ellipsis when cut. */
export function truncate(text: string, max: number): string {
  const chars = [...text];
  if (chars.length <= max) return text;
  return `${chars.slice(0, Math.max(1, max - 1)).join('')}…`;
}

const round = (value: number) => Math.round(value * 10) / 10;

/** An SVG path through the points. */
export function routePath(points: readonly Point[]): string {
  return points.map((p, i) => `${i === 0 ? 'M' : 'L'}${round(p.x)} ${round(p.y)}`).join('');
}

/** Everything the pane draws, from the graph, its layout and one route per edge. */
export function drawGraph(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  layout: GraphLayout,
  routes: readonly Point[][],
  typeNames: Readonly<Record<string, string>> = {},
): GraphDrawing {
  let spare = 0;
  const legend: LegendEntry[] = referenceTypeCounts(edges).map(([referenceTypeId, count]) => ({
    referenceTypeId,
    name: typeNames[referenceTypeId] ?? REFERENCE_TYPE_NAMES[referenceTypeId] ?? referenceTypeId,
    colour: TYPE_COLOURS[referenceTypeId] ?? PALETTE[spare++ % PALETTE.length],
    count,
  }));
  const colourOf = new Map(legend.map((entry, i) => [entry.referenceTypeId, i]));
  const drawnNodes = nodes.map((node, index): DrawnNode => {
    const box = layout.boxes[index];
    const style = NODE_CLASS_STYLES[node.nodeClass] ?? DEFAULT_NODE_STYLE;
    const room = box.width - 2 * TEXT_INSET;
    return {
      index,
      ...box,
      name: truncate(node.displayName, Math.floor(room / NAME_CHAR_WIDTH)),
      detail: truncate(node.nodeId, Math.floor(room / ID_CHAR_WIDTH)),
      tooltip: `${node.displayName}\n${nodeClassName(node.nodeClass)} ${node.nodeId}${node.browseName ? `\nBrowseName ${node.browseName}` : ''}`,
      nodeClass: node.nodeClass,
      ...style,
      isRoot: index === 0,
    };
  });
  const drawnEdges = edges.map((edge, index): DrawnEdge => ({
    index,
    source: edge.source,
    target: edge.target,
    path: routePath(routes[index] ?? []),
    colour: colourOf.get(edge.referenceTypeId) ?? 0,
  }));
  return { width: layout.width, height: layout.height, nodes: drawnNodes, edges: drawnEdges, legend };
}

const XML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/** Text for an XML attribute or element: markup characters escaped, characters XML cannot hold dropped. */
export function xmlText(text: string): string {
  return text
    .replace(/[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu, '')
    .replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
}

/** Height of the legend block under the graph. */
export const legendHeight = (drawing: GraphDrawing) =>
  drawing.legend.length > 0 ? LEGEND_TOP_GAP + drawing.legend.length * LEGEND_ROW + LEGEND_BOTTOM_GAP : 0;

/** The drawing as a self-contained SVG document for the export, legend below the graph. */
export function graphSvg(drawing: GraphDrawing): { svg: string; width: number; height: number } {
  const width = Math.max(1, Math.ceil(drawing.width));
  const height = Math.max(1, Math.ceil(drawing.height + legendHeight(drawing)));
  const out: string[] = [];
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">`,
    '<style>',
    `text{font-family:${GRAPH_FONT};font-size:12px;fill:#1c1f23}`,
    `.i{font-family:${GRAPH_MONO_FONT};font-size:10px;fill:#5b6470}`,
    '.e{fill:none;stroke-width:1.2}',
    '</style><defs>',
  );
  drawing.legend.forEach((entry, i) =>
    out.push(
      `<marker id="a${i}" viewBox="0 0 8 8" refX="8" refY="4" markerWidth="8" markerHeight="8" orient="auto">`,
      `<path d="M0 0L8 4L0 8z" fill="${entry.colour}"/></marker>`,
    ),
  );
  out.push('</defs><rect x="0" y="0" width="100%" height="100%" fill="#ffffff"/><g>');
  for (const edge of drawing.edges) {
    const entry = drawing.legend[edge.colour];
    if (!edge.path || !entry) continue;
    out.push(`<path class="e" d="${edge.path}" stroke="${entry.colour}" marker-end="url(#a${edge.colour})"/>`);
  }
  out.push('</g><g>');
  for (const node of drawing.nodes) {
    out.push(
      `<g><title>${xmlText(node.tooltip)}</title>`,
      `<rect x="${node.x}" y="${node.y}" width="${node.width}" height="${node.height}" rx="4" fill="${node.fill}" stroke="${node.stroke}" stroke-width="${node.isRoot ? 2.5 : 1}"/>`,
      `<text x="${node.x + TEXT_INSET}" y="${node.y + 17}">${xmlText(node.name)}</text>`,
      `<text class="i" x="${node.x + TEXT_INSET}" y="${node.y + BOX_HEIGHT - 9}">${xmlText(node.detail)}</text></g>`,
    );
  }
  out.push('</g>');
  let y = drawing.height + LEGEND_TOP_GAP;
  drawing.legend.forEach((entry, i) => {
    const mid = y + LEGEND_ROW / 2;
    out.push(
      `<path class="e" d="M24 ${mid}L${24 + LEGEND_SWATCH} ${mid}" stroke="${entry.colour}" marker-end="url(#a${i})"/>`,
      `<text x="${24 + LEGEND_SWATCH + 8}" y="${mid + 4}">${xmlText(`${entry.name} (${entry.count})`)}</text>`,
    );
    y += LEGEND_ROW;
  });
  out.push('</svg>');
  return { svg: out.join(''), width, height };
}

/** Why an export of this SVG would be refused, or null when it fits the export's limits. */
export function exportLimitError(svg: string, width: number, height: number): string | null {
  const bytes = new TextEncoder().encode(svg).length;
  if (bytes > MAX_EXPORT_SVG_BYTES)
    return `The graph is too large to export (${Math.ceil(bytes / 1024)} KiB of SVG; at most ${MAX_EXPORT_SVG_BYTES / 1024} KiB).`;
  if (width > MAX_EXPORT_SIDE || height > MAX_EXPORT_SIDE)
    return `The graph is too large to export (${width} × ${height} px; at most ${MAX_EXPORT_SIDE} px a side).`;
  return null;
}

export type ExportFormat = 'svg' | 'png' | 'pdf';

/** The window action that asks the host to export the SVG in a format. */
export function exportGraphAction(id: string, format: ExportFormat, svg: string, width: number, height: number): string {
  return `export-graph:${JSON.stringify({ id, format, svg, width, height })}`;
}
