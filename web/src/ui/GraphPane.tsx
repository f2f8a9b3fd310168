// The Graph tab: the reference graph of the selected node, laid out in layers, edges routed natively,
// with legend, zoom and pan, progress and cancel, and export to SVG, PNG and PDF through the host.
import Add from '@mui/icons-material/Add';
import CenterFocusStrong from '@mui/icons-material/CenterFocusStrong';
import Remove from '@mui/icons-material/Remove';
import { Box, Button, ButtonGroup, LinearProgress, MenuItem, TextField, Tooltip, Typography, useTheme } from '@mui/material';
import { lighten } from '@mui/material/styles';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { browseReferences, nodeClassName, readAttribute, readBrowsePage, type ReferenceEntry } from '../lib/address-space';
import { fallbackRoutes, layoutGraph, type GraphLayout } from '../lib/graph-layout';
import {
  BROWSE_DIRECTIONS,
  buildReferenceGraph,
  GRAPH_NODE_LIMITS,
  GRAPH_REFERENCES_PER_NODE,
  MAX_GRAPH_DEPTH,
  MIN_GRAPH_DEPTH,
  REFERENCE_TYPE_NAMES,
  type BrowseFailure,
  type GraphDirection,
  type ReferenceGraph,
} from '../lib/graph-model';
import { GraphRouter } from '../lib/graph-routing';
import { drawGraph, exportGraphAction, exportLimitError, graphSvg, GRAPH_FONT, GRAPH_MONO_FONT, type ExportFormat, type GraphDrawing } from '../lib/graph-svg';
import { hasHost, post, windowAction } from '../lib/host';
import { isGood } from '../lib/status-code';
import { useServices } from './context';
import { NodeClassIcon } from './NodeClassIcon';
import { MONO, zenkColours, type ZenkColours } from './theme';

const MIN_ZOOM = 0.05;
const MAX_ZOOM = 4;
const ZOOM_STEP = 1.25;
const PAN_STEP = 60;
/** Progress repaints at most this often, so a large graph is not redrawn for every Browse. */
const PROGRESS_INTERVAL_MS = 150;
const FIELD_SX = { '& .MuiInputBase-root': { height: 28, fontSize: 12 } };

let sharedRouter: GraphRouter | null = null;

/** The window's one router client; answers arrive through window.__zenkGraphRoutingReceive. */
function graphRouter(): GraphRouter {
  if (sharedRouter) return sharedRouter;
  const router = new GraphRouter((text) => post('zenkGraphRouting', text));
  (window as Window & { __zenkGraphRoutingReceive?: (answer: unknown) => void }).__zenkGraphRoutingReceive = (answer) => router.receive(answer);
  sharedRouter = router;
  return router;
}

type Phase = 'idle' | 'browsing' | 'routing' | 'done';

interface Drawn {
  graph: ReferenceGraph;
  nodeIds: string[];
  layout: GraphLayout;
  drawing: GraphDrawing;
  typeNames: Record<string, string>;
}

interface View {
  k: number;
  x: number;
  y: number;
}

const asReference = (graph: ReferenceGraph, index: number): ReferenceEntry => {
  const node = graph.nodes[index];
  return {
    nodeId: node.nodeId,
    browseName: node.browseName,
    browsePathElement: node.browseName,
    displayName: node.displayName,
    referenceTypeId: node.referenceTypeId,
    typeDefinitionId: node.typeDefinitionId,
    nodeClass: node.nodeClass,
    isForward: true,
    isRemote: node.isRemote,
  };
};

export function GraphPane(props: { node: ReferenceEntry | null; visible: boolean; onNavigate: (node: ReferenceEntry) => void }) {
  const { client } = useServices();
  const ink = useGraphInk();
  const [depth, setDepth] = useState(1);
  const [direction, setDirection] = useState<GraphDirection>('both');
  const [maxNodes, setMaxNodes] = useState<number>(200);
  const [phase, setPhase] = useState<Phase>('idle');
  const [progress, setProgress] = useState({ browsed: 0, queued: 0, nodes: 0 });
  const [drawn, setDrawn] = useState<Drawn | null>(null);
  const [notes, setNotes] = useState<string[]>([]);
  const [failures, setFailures] = useState<BrowseFailure[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [view, setView] = useState<View>({ k: 1, x: 0, y: 0 });
  const [exportState, setExportState] = useState<{ id: string; format: ExportFormat; text: string; error: boolean } | null>(null);
  const [drawnFor, setDrawnFor] = useState<string>('');
  const run = useRef(0);
  const browseCancelled = useRef(false);
  const viewport = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; view: View } | null>(null);

  const drawnRef = useRef(drawn);
  drawnRef.current = drawn;
  const navigate = useRef(props.onNavigate);
  navigate.current = props.onNavigate;
  const onSelectNode = useCallback((index: number) => setSelected((s) => (s === index ? null : index)), []);
  const onOpenNode = useCallback((index: number) => {
    if (drawnRef.current) navigate.current(asReference(drawnRef.current.graph, index));
  }, []);

  const fit = useCallback((drawing: GraphDrawing | undefined) => {
    const element = viewport.current;
    if (!drawing || !element) return;
    const width = element.clientWidth || 800;
    const height = element.clientHeight || 500;
    const k = Math.min(1, Math.max(MIN_ZOOM, Math.min(width / drawing.width, height / drawing.height)));
    setView({ k, x: (width - drawing.width * k) / 2, y: Math.max(0, (height - drawing.height * k) / 2) });
  }, []);

  const draw = useCallback(
    async (root: ReferenceEntry) => {
      const token = ++run.current;
      const current = () => token === run.current;
      browseCancelled.current = false;
      if (sharedRouter?.busy) sharedRouter.cancel();
      setPhase('browsing');
      setNotes([]);
      setFailures([]);
      setSelected(null);
      setProgress({ browsed: 0, queued: 1, nodes: 1 });
      setDrawnFor(`${root.nodeId}|${depth}|${direction}|${maxNodes}`);
      let cutPages = 0;
      let lastProgress = 0;
      const built = await buildReferenceGraph({
        root,
        depth,
        maxNodes,
        browse: async (nodeId) => {
          const request = browseReferences(nodeId, GRAPH_REFERENCES_PER_NODE);
          const outcome = await client.operation('Browse', {
            ...request,
            nodeToBrowse: { ...(request.nodeToBrowse as object), browseDirection: BROWSE_DIRECTIONS[direction] },
          });
          if (!isGood(outcome.status)) return { nodeId, status: outcome.status, statusName: outcome.statusName };
          const page = readBrowsePage(outcome.result);
          if (page.nextOffset !== null) cutPages += 1;
          return page.references;
        },
        onProgress: (browsed, queued, nodes) => {
          const now = performance.now();
          if (!current() || (now - lastProgress < PROGRESS_INTERVAL_MS && browsed < queued)) return;
          lastProgress = now;
          setProgress({ browsed, queued, nodes });
        },
        isCancelled: () => browseCancelled.current || !current(),
      });
      if (!current()) return;
      const { graph } = built;
      const found: string[] = [];
      if (built.cancelled) found.push('Browsing cancelled: the graph shows what was found until then.');
      if (cutPages > 0) found.push(`${cutPages === 1 ? '1 node has' : `${cutPages} nodes have`} more than ${GRAPH_REFERENCES_PER_NODE} references; only the first ${GRAPH_REFERENCES_PER_NODE} are read.`);
      if (graph.omitted > 0) found.push(`${graph.omitted} references left out at the limit of ${graph.maxNodes} nodes.`);
      setFailures(built.failures);
      // Reference types outside the standard set are named by their display name.
      const typeNames: Record<string, string> = {};
      const unknown = [...new Set(graph.edges.map((e) => e.referenceTypeId))].filter((id) => !REFERENCE_TYPE_NAMES[id]);
      await Promise.all(
        unknown.map((id) =>
          client
            .operation<{ valueText?: string }>('Read', readAttribute(id, 4))
            .then((outcome) => {
              if (isGood(outcome.status) && outcome.result?.valueText) typeNames[id] = outcome.result.valueText;
            })
            .catch(() => undefined),
        ),
      );
      if (!current()) return;
      const layout = layoutGraph(graph);
      const straight = drawGraph(graph.nodes, graph.edges, layout, fallbackRoutes(layout, graph.edges), typeNames);
      setDrawn({ graph, nodeIds: graph.nodes.map((n) => n.nodeId), layout, drawing: straight, typeNames });
      setNotes(found);
      fit(straight);
      if (graph.edges.length === 0 || !hasHost()) {
        if (graph.edges.length > 0) found.push('Edges are drawn without routing: the native router is unavailable.');
        setNotes([...found]);
        setPhase('done');
        return;
      }
      setPhase('routing');
      const outcome = await graphRouter().route(layout, graph.edges);
      if (!current()) return;
      if ('routes' in outcome) setDrawn({ graph, nodeIds: graph.nodes.map((n) => n.nodeId), layout, drawing: drawGraph(graph.nodes, graph.edges, layout, outcome.routes, typeNames), typeNames });
      else if ('error' in outcome) found.push(`Edges are drawn without routing: ${outcome.error}.`);
      else found.push('Routing cancelled: edges are drawn without routing.');
      setNotes([...found]);
      setPhase('done');
    },
    [client, depth, direction, maxNodes, fit],
  );

  // The graph follows the selection while the tab is shown.
  const key = props.node ? `${props.node.nodeId}|${depth}|${direction}|${maxNodes}` : '';
  useEffect(() => {
    if (props.visible && props.node && key !== drawnFor) void draw(props.node);
    // Without a node (disconnected) the next node, even the same one again, is drawn afresh.
    if (!props.node && drawnFor) setDrawnFor('');
  }, [props.visible, props.node, key, drawnFor, draw]);

  useEffect(() => {
    const onResult = (event: Event) => {
      const detail = (event as CustomEvent).detail as { id?: unknown; error?: unknown } | null;
      setExportState((state) => {
        if (!state || !detail || detail.id !== state.id) return state;
        const format = state.format.toUpperCase();
        return typeof detail.error === 'string'
          ? { ...state, text: `${format} export failed: ${detail.error}`, error: true }
          : { ...state, text: `${format} export finished.`, error: false };
      });
    };
    window.addEventListener('zenk-export-result', onResult);
    return () => window.removeEventListener('zenk-export-result', onResult);
  }, []);

  // Wheel zoom around the pointer; a native listener, since React's wheel listener is passive.
  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const rect = element.getBoundingClientRect();
      const px = event.clientX - rect.left;
      const py = event.clientY - rect.top;
      setView((v) => {
        const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, v.k * Math.exp(-event.deltaY / 400)));
        return { k, x: px - ((px - v.x) * k) / v.k, y: py - ((py - v.y) * k) / v.k };
      });
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  const zoomBy = (factor: number) => {
    const element = viewport.current;
    const cx = (element?.clientWidth ?? 800) / 2;
    const cy = (element?.clientHeight ?? 500) / 2;
    setView((v) => {
      const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, v.k * factor));
      return { k, x: cx - ((cx - v.x) * k) / v.k, y: cy - ((cy - v.y) * k) / v.k };
    });
  };

  const onKey = (event: KeyboardEvent) => {
    const moves: Record<string, [number, number]> = { ArrowLeft: [PAN_STEP, 0], ArrowRight: [-PAN_STEP, 0], ArrowUp: [0, PAN_STEP], ArrowDown: [0, -PAN_STEP] };
    if (event.key === '+' || event.key === '=') zoomBy(ZOOM_STEP);
    else if (event.key === '-') zoomBy(1 / ZOOM_STEP);
    else if (event.key === '0') fit(drawn?.drawing);
    else if (event.key === 'Escape') setSelected(null);
    else if (event.key === 'Enter' && selected !== null && drawn) props.onNavigate(asReference(drawn.graph, selected));
    else if (moves[event.key]) setView((v) => ({ ...v, x: v.x + moves[event.key][0], y: v.y + moves[event.key][1] }));
    else return;
    event.preventDefault();
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    drag.current = { x: event.clientX, y: event.clientY, view };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent) => {
    const start = drag.current;
    if (start) setView({ ...start.view, x: start.view.x + event.clientX - start.x, y: start.view.y + event.clientY - start.y });
  };
  const onPointerUp = () => void (drag.current = null);

  const cancel = () => {
    if (phase === 'browsing') browseCancelled.current = true;
    else if (phase === 'routing') sharedRouter?.cancel();
  };

  const exportAs = (format: ExportFormat) => {
    if (!drawn) return;
    const { svg, width, height } = graphSvg(drawn.drawing);
    const id = `graph-${Date.now()}-${format}`;
    const limit = exportLimitError(svg, width, height);
    if (limit) return setExportState({ id, format, text: limit, error: true });
    if (!hasHost()) return setExportState({ id, format, text: 'Export needs the Zenk\\Orvel window.', error: true });
    setExportState({ id, format, text: `Exporting ${format.toUpperCase()}…`, error: false });
    windowAction(exportGraphAction(id, format, svg, width, height));
  };

  const busy = phase === 'browsing' || phase === 'routing';
  const drawing = drawn?.drawing;
  const nodeIds = drawn?.nodeIds ?? [];
  const selectedNode = drawn && selected !== null ? drawn.graph.nodes[selected] : null;

  return (
    <Box className="zenk-graph-pane" sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, pt: 1.25, pb: 0.75, borderBottom: 1, borderColor: 'divider', flexWrap: 'wrap', rowGap: 1.25 }}>
        {props.node ? (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, minWidth: 0, maxWidth: 320 }}>
            <NodeClassIcon nodeClass={props.node.nodeClass} />
            <Typography noWrap sx={{ fontWeight: 600, fontSize: 13 }}>
              {props.node.displayName}
            </Typography>
            <Typography noWrap sx={{ fontFamily: MONO, fontSize: 11, color: 'text.secondary' }}>
              {props.node.nodeId}
            </Typography>
          </Box>
        ) : (
          <Typography sx={{ fontSize: 13, color: 'text.secondary' }}>No node selected</Typography>
        )}
        <TextField select label="Depth" value={depth} onChange={(e) => setDepth(Number(e.target.value))} sx={{ width: 72, ...FIELD_SX }} className="zenk-graph-depth">
          {Array.from({ length: MAX_GRAPH_DEPTH - MIN_GRAPH_DEPTH + 1 }, (_, i) => MIN_GRAPH_DEPTH + i).map((d) => (
            <MenuItem key={d} value={d}>
              {d}
            </MenuItem>
          ))}
        </TextField>
        <TextField select label="References" value={direction} onChange={(e) => setDirection(e.target.value as GraphDirection)} sx={{ width: 140, ...FIELD_SX }} className="zenk-graph-direction">
          <MenuItem value="both">Both directions</MenuItem>
          <MenuItem value="forward">Forward</MenuItem>
          <MenuItem value="inverse">Inverse</MenuItem>
        </TextField>
        <TextField select label="Max nodes" value={maxNodes} onChange={(e) => setMaxNodes(Number(e.target.value))} sx={{ width: 92, ...FIELD_SX }} className="zenk-graph-max-nodes">
          {GRAPH_NODE_LIMITS.map((limit) => (
            <MenuItem key={limit} value={limit}>
              {limit}
            </MenuItem>
          ))}
        </TextField>
        <Button variant="outlined" className="zenk-graph-draw" disabled={!props.node || busy} onClick={() => props.node && void draw(props.node)}>
          Redraw
        </Button>
        {busy ? (
          <Button variant="outlined" color="warning" className="zenk-graph-cancel" onClick={cancel}>
            Cancel
          </Button>
        ) : null}
        <Box sx={{ flex: 1 }} />
        <ButtonGroup size="small" variant="outlined" aria-label="Export" className="zenk-graph-export">
          {(['svg', 'png', 'pdf'] as const).map((format) => (
            <Button key={format} disabled={!drawing || busy} onClick={() => exportAs(format)}>
              {format.toUpperCase()}
            </Button>
          ))}
        </ButtonGroup>
      </Box>
      {busy ? (
        <Box className="zenk-graph-progress" sx={{ px: 1.5, py: 0.5, borderBottom: 1, borderColor: 'divider' }}>
          <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>
            {phase === 'browsing'
              ? `Browsing: ${progress.browsed} of ${progress.queued} nodes browsed, ${progress.nodes} found`
              : `Routing ${drawn?.graph.edges.length ?? 0} edges around ${drawn?.graph.nodes.length ?? 0} nodes`}
          </Typography>
          <LinearProgress
            variant={phase === 'browsing' && progress.queued > 0 ? 'determinate' : 'indeterminate'}
            value={progress.queued > 0 ? (100 * progress.browsed) / progress.queued : 0}
            sx={{ height: 3, mt: 0.25 }}
          />
        </Box>
      ) : null}
      <Box sx={{ flex: 1, minHeight: 0, position: 'relative', bgcolor: 'zenk.surface' }}>
        <Box
          ref={viewport}
          tabIndex={0}
          className="zenk-graph-view"
          aria-label="Reference graph"
          onKeyDown={onKey}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          sx={{ position: 'absolute', inset: 0, overflow: 'hidden', cursor: drag.current ? 'grabbing' : 'grab', outline: 'none', '&:focus-visible': { boxShadow: (t) => `inset 0 0 0 2px ${t.palette.zenk.focus}` } }}
        >
          {drawing ? (
            <svg width="100%" height="100%" style={{ display: 'block' }}>
              <defs>
                {drawing.legend.map((entry, i) => (
                  <marker key={entry.referenceTypeId} id={`zenk-graph-arrow-${i}`} viewBox="0 0 8 8" refX="8" refY="4" markerWidth="8" markerHeight="8" orient="auto">
                    <path d="M0 0L8 4L0 8z" fill={ink.edge(entry.colour)} />
                  </marker>
                ))}
              </defs>
              <g transform={`translate(${view.x} ${view.y}) scale(${view.k})`}>
                <GraphContent drawing={drawing} ink={ink} nodeIds={nodeIds} selected={selected} onSelect={onSelectNode} onOpen={onOpenNode} />
              </g>
            </svg>
          ) : (
            <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
              <Typography>{props.node ? 'Drawing the reference graph…' : 'Select a node in the address space to draw its reference graph.'}</Typography>
            </Box>
          )}
        </Box>
            <ButtonGroup size="small" variant="outlined" aria-label="Zoom" sx={{ position: 'absolute', left: 8, bottom: 8, bgcolor: 'background.paper' }}>
              <Tooltip title="Zoom out (-)">
                <Button aria-label="Zoom out" onClick={() => zoomBy(1 / ZOOM_STEP)}>
                  <Remove sx={{ fontSize: 16 }} />
                </Button>
              </Tooltip>
              <Button disabled sx={{ minWidth: 52, fontFamily: MONO, fontSize: 11, '&.Mui-disabled': { color: 'text.primary' } }}>
                {Math.round(view.k * 100)}%
              </Button>
              <Tooltip title="Zoom in (+)">
                <Button aria-label="Zoom in" onClick={() => zoomBy(ZOOM_STEP)}>
                  <Add sx={{ fontSize: 16 }} />
                </Button>
              </Tooltip>
              <Tooltip title="Fit (0)">
                <Button aria-label="Fit" onClick={() => fit(drawing)}>
                  <CenterFocusStrong sx={{ fontSize: 16 }} />
                </Button>
              </Tooltip>
            </ButtonGroup>
        {drawing && drawing.legend.length > 0 ? (
          <Box
            className="zenk-graph-legend"
            sx={{ position: 'absolute', top: 8, right: 8, bgcolor: 'zenk.graph.legend', border: 1, borderColor: 'divider', borderRadius: 1, px: 1, py: 0.5, maxHeight: '60%', overflow: 'auto', pointerEvents: 'auto' }}
          >
            <Typography sx={{ fontSize: 11, fontWeight: 600, color: 'text.secondary', mb: 0.25 }}>Reference types</Typography>
            {drawing.legend.map((entry) => (
              <Box key={entry.referenceTypeId} sx={{ display: 'flex', alignItems: 'center', gap: 0.75, height: 20 }} title={entry.referenceTypeId}>
                <Box component="svg" width={22} height={8} sx={{ flex: 'none' }}>
                  <path d="M0 4L16 4" stroke={ink.edge(entry.colour)} strokeWidth={2} />
                  <path d="M14 0L22 4L14 8z" fill={ink.edge(entry.colour)} />
                </Box>
                <Typography sx={{ fontSize: 12, flex: 1 }}>{entry.name}</Typography>
                <Typography sx={{ fontSize: 11, fontFamily: MONO, color: 'text.secondary', ml: 1 }}>{entry.count}</Typography>
              </Box>
            ))}
          </Box>
        ) : null}
      </Box>
      <Box className="zenk-graph-status" sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 1.5, minHeight: 28, borderTop: 1, borderColor: 'divider', fontSize: 12, flexWrap: 'wrap' }}>
        {drawn ? (
          <Typography sx={{ fontSize: 12 }}>
            {drawn.graph.nodes.length} nodes · {drawn.graph.edges.length} edges
          </Typography>
        ) : null}
        {selectedNode ? (
          <Typography sx={{ fontSize: 12 }} noWrap>
            Selected: <b>{selectedNode.displayName}</b> {nodeClassName(selectedNode.nodeClass)}{' '}
            <span style={{ fontFamily: MONO }}>{selectedNode.nodeId}</span> (double-click or Enter draws its graph)
          </Typography>
        ) : null}
        {notes.map((note) => (
          <Typography key={note} sx={{ fontSize: 12, color: 'warning.main' }}>
            {note}
          </Typography>
        ))}
        {failures.length > 0 ? (
          <Tooltip title={failures.slice(0, 20).map((f) => `${f.nodeId}: ${f.statusName}`).join('\n')}>
            <Typography sx={{ fontSize: 12, color: 'error.main' }}>
              {failures.length === 1 ? '1 node' : `${failures.length} nodes`} could not be browsed ({failures[0].statusName} for {failures[0].nodeId})
            </Typography>
          </Tooltip>
        ) : null}
        <Box sx={{ flex: 1 }} />
        {exportState ? (
          <Typography className="zenk-graph-export-status" sx={{ fontSize: 12, color: exportState.error ? 'error.main' : 'text.secondary' }}>
            {exportState.text}
          </Typography>
        ) : null}
      </Box>
    </Box>
  );
}

/** The pane's colours of the drawing in the mode in use; the export keeps the drawing's own (print) colours. */
interface GraphInk {
  colours: ZenkColours;
  edge: (colour: string | undefined) => string | undefined;
  box: (nodeClass: number) => { fill: string; stroke: string };
}

function useGraphInk(): GraphInk {
  const theme = useTheme();
  return useMemo(() => {
    const colours = zenkColours(theme);
    const dark = theme.palette.mode === 'dark';
    return {
      colours,
      // Reference type colours are made for white paper; lighter ones stand out on a dark page.
      edge: (colour) => (colour && dark ? lighten(colour, 0.35) : colour),
      box: (nodeClass) => colours.graph.nodes[nodeClass] ?? colours.graph.other,
    };
  }, [theme]);
}

/** The boxes and edges; drawn again only when the drawing or the selection changes, not when the view moves. */
const GraphContent = memo(function GraphContent(props: {
  drawing: GraphDrawing;
  ink: GraphInk;
  nodeIds: string[];
  selected: number | null;
  onSelect: (index: number) => void;
  onOpen: (index: number) => void;
}) {
  const { drawing, ink, nodeIds, selected, onSelect, onOpen } = props;
  const highlighted = new Set<number>();
  const linked = new Set<number>(selected === null ? [] : [selected]);
  if (selected !== null)
    for (const edge of drawing.edges)
      if (edge.source === selected || edge.target === selected) {
        highlighted.add(edge.index);
        linked.add(edge.source);
        linked.add(edge.target);
      }
  return (
    <>
      <g fill="none">
        {drawing.edges.map((edge) => (
          <path
            key={edge.index}
            className="zenk-graph-edge"
            d={edge.path}
            stroke={ink.edge(drawing.legend[edge.colour]?.colour)}
            strokeWidth={highlighted.has(edge.index) ? 2.4 : 1.2}
            opacity={selected === null || highlighted.has(edge.index) ? 1 : 0.18}
            markerEnd={`url(#zenk-graph-arrow-${edge.colour})`}
          />
        ))}
      </g>
      {drawing.nodes.map((node) => (
        <g
          key={node.index}
          className="zenk-graph-node"
          data-node-id={nodeIds[node.index]}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={() => onSelect(node.index)}
          onDoubleClick={() => onOpen(node.index)}
          style={{ cursor: 'pointer' }}
          opacity={selected === null || linked.has(node.index) ? 1 : 0.35}
        >
          <title>{node.tooltip}</title>
          <rect x={node.x} y={node.y} width={node.width} height={node.height} rx={4} fill={ink.box(node.nodeClass).fill} stroke={ink.box(node.nodeClass).stroke} strokeWidth={node.isRoot || node.index === selected ? 2.5 : 1} />
          <text x={node.x + 10} y={node.y + 17} fontSize={12} fontFamily={GRAPH_FONT} fill={ink.colours.graph.text}>
            {node.name}
          </text>
          <text x={node.x + 10} y={node.y + node.height - 9} fontSize={10} fontFamily={GRAPH_MONO_FONT} fill={ink.colours.graph.detail}>
            {node.detail}
          </text>
        </g>
      ))}
    </>
  );
});
