// The main window: top bar, address-space tree, tabs with Explore first, and the log pane.
import Build from '@mui/icons-material/Build';
import Close from '@mui/icons-material/Close';
import LinkIcon from '@mui/icons-material/Link';
import LinkOff from '@mui/icons-material/LinkOff';
import MoreVert from '@mui/icons-material/MoreVert';
import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import Tune from '@mui/icons-material/Tune';
import Sync from '@mui/icons-material/Sync';
import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  Menu,
  MenuItem,
  Tab,
  Tabs,
  Typography,
} from '@mui/material';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { ReferenceEntry } from '../lib/address-space';
import { windowAction } from '../lib/host';
import { NamespaceTable } from '../lib/namespace-table';
import {
  addShortcut,
  lostShortcutsText,
  readShortcutAction,
  remapShortcuts,
  removeShortcut,
  shortcutReference,
  type Shortcut,
} from '../lib/shortcuts';
import { workspace } from '../lib/workspace';
import type { Theme } from '@mui/material/styles';
import { connectionButtonLabel, NOT_RESPONDING, notRespondingText } from '../lib/session';
import { AddressSpaceTree, type TreeCommands, type TreeEditAction } from './AddressSpaceTree';
import { BrowsePathBox } from './BrowsePathBox';
import { useConnectionProblem } from './ConnectionProblem';
import type { MonitorRequest } from './MonitoringPane';
import type { NodeEdit, NodeEditChange } from './NodeEditDialog';
import { useServices, useSession } from './context';
import { LogPane } from './LogPane';
import { PaneBoundary } from './PaneBoundary';
import { StatusText } from './StatusChip';
import type { ToolName } from './ToolPanes';
import { MONO } from './theme';
import { UpdateNotice } from './UpdateNotice';

// What the first screen does not show loads on its own, after the first screen is up.
const ConnectionDialog = lazy(() => import('./ConnectionDialog').then((m) => ({ default: m.ConnectionDialog })));
const EventsPane = lazy(() => import('./EventsPane').then((m) => ({ default: m.EventsPane })));
const GraphPane = lazy(() => import('./GraphPane').then((m) => ({ default: m.GraphPane })));
const HistoryPane = lazy(() => import('./HistoryPane').then((m) => ({ default: m.HistoryPane })));
const McpPane = lazy(() => import('./McpPane').then((m) => ({ default: m.McpPane })));
const MonitoringPane = lazy(() => import('./MonitoringPane').then((m) => ({ default: m.MonitoringPane })));
const NodeDetails = lazy(() => import('./NodeDetails').then((m) => ({ default: m.NodeDetails })));
const NodeEditDialog = lazy(() => import('./NodeEditDialog').then((m) => ({ default: m.NodeEditDialog })));
const PerformancePane = lazy(() => import('./PerformancePane').then((m) => ({ default: m.PerformancePane })));
const ServerTrustPrompt = lazy(() => import('./ServerTrustPrompt').then((m) => ({ default: m.ServerTrustPrompt })));
const SettingsPane = lazy(() => import('./SettingsPane').then((m) => ({ default: m.SettingsPane })));
const ToolPane = lazy(() => import('./ToolPanes').then((m) => ({ default: m.ToolPane })));

/** A pane whose code is still loading: an empty pane, as a pane without content shows. */
function Loading() {
  return <Box className="zenk-pane-loading" sx={{ height: '100%' }} />;
}

/** A pane with code of its own: its errors stay in it, and it shows empty while its code loads. */
function LazyPane({ name, children }: { name: string; children: ReactNode }) {
  return (
    <PaneBoundary name={name}>
      <Suspense fallback={<Loading />}>{children}</Suspense>
    </PaneBoundary>
  );
}

/** True from the first frame after mount on: the hidden panes mount then, so the first screen comes first. */
function useAfterFirstFrame(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setTimeout(() => setReady(true), 0));
    return () => cancelAnimationFrame(frame);
  }, []);
  return ready;
}

/** The Tools menu, in its order; the two last-but-one open windows, the others tabs. */
export const TOOLS = [
  'Discovery',
  'Namespaces',
  'SecureChannel Info',
  'Session Info',
  'Value Editor',
  'Simulation Server',
  'Log History',
  'Export Information Model',
] as const;
const WINDOW_TOOLS: Record<string, string> = { 'Simulation Server': 'open-simulation', 'Log History': 'open-log' };
/** The application menu: a further workbench with its own main window, and the About box. */
export const APPLICATION_ACTIONS = [
  ['New window', 'new-window'],
  ['About Zenk\\Orvel', 'about'],
] as const;

/** The log pane's height: first shown, least, collapsed; and the least room it leaves the tabs above it. */
const LOG_HEIGHT = 200;
const LOG_MIN_HEIGHT = 80;
const LOG_COLLAPSED_HEIGHT = 36;
const TABS_MIN_HEIGHT = 160;
/** One arrow key press on the resize handle. */
const LOG_KEY_STEP = 16;

/** The height of the log pane for a drag, kept between the least height and what leaves the tabs their room. */
export function clampLogHeight(height: number, columnHeight: number): number {
  const most = Math.max(LOG_MIN_HEIGHT, columnHeight - TABS_MIN_HEIGHT);
  return Math.round(Math.min(most, Math.max(LOG_MIN_HEIGHT, height)));
}

/** The top edge of the log pane: drag it, or focus it and use the up and down arrows. */
function LogResizeHandle({ height, onResize }: { height: number; onResize: (height: number, columnHeight: number) => void }) {
  const start = useRef<{ y: number; height: number; column: number } | null>(null);
  const columnOf = (element: HTMLElement) => element.parentElement?.parentElement?.clientHeight ?? 0;
  return (
    <Box
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize the log"
      aria-valuenow={height}
      tabIndex={0}
      className="zenk-log-resize"
      onPointerDown={(event) => {
        try {
          event.currentTarget.setPointerCapture(event.pointerId); // the drag goes on outside the thin handle
        } catch {
          // A pointer the browser does not track (a synthetic one): the moves still reach the handle.
        }
        start.current = { y: event.clientY, height, column: columnOf(event.currentTarget) };
      }}
      onPointerMove={(event) => {
        if (start.current) onResize(start.current.height - (event.clientY - start.current.y), start.current.column);
      }}
      onPointerUp={() => void (start.current = null)}
      onPointerCancel={() => void (start.current = null)}
      onKeyDown={(event) => {
        const step = event.key === 'ArrowUp' ? LOG_KEY_STEP : event.key === 'ArrowDown' ? -LOG_KEY_STEP : 0;
        if (!step) return;
        event.preventDefault();
        onResize(height + step, columnOf(event.currentTarget));
      }}
      sx={{
        position: 'absolute',
        left: 0,
        right: 0,
        top: -3,
        height: 6,
        zIndex: 1,
        cursor: 'row-resize',
        touchAction: 'none',
        outline: 'none',
        '&:hover, &:focus-visible': { bgcolor: 'rgba(31,95,168,0.35)' },
      }}
    />
  );
}

export function Workbench() {
  const { session } = useServices();
  const state = useSession();
  const connectionProblem = useConnectionProblem();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [toolsAnchor, setToolsAnchor] = useState<HTMLElement | null>(null);
  const [appAnchor, setAppAnchor] = useState<HTMLElement | null>(null);
  const [tools, setTools] = useState<ToolName[]>([]);
  const [tab, setTab] = useState<string>('Explore');
  const [selected, setSelected] = useState<{ node: ReferenceEntry; parentNodeId: string } | null>(null);
  const [logOpen, setLogOpen] = useState(true);
  // The settings have no place for it: the height holds for this page's life.
  const [logHeight, setLogHeight] = useState(LOG_HEIGHT);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [fullPane, setFullPane] = useState<'AI/MCP' | 'Performance' | null>(null);
  const [shortcuts, setShortcuts] = useState<Shortcut[]>([]);
  const later = useAfterFirstFrame();
  const treeCommands = useRef<TreeCommands | null>(null);
  const [edit, setEdit] = useState<NodeEdit | null>(null);
  const [monitorRequest, setMonitorRequest] = useState<MonitorRequest | null>(null);
  const [editRevision, setEditRevision] = useState(0);
  const shortcutsRef = useRef(shortcuts);
  shortcutsRef.current = shortcuts;
  // A session on another server ends the selection before anything reads the old node there.
  const [selectionServer, setSelectionServer] = useState(state.serverGeneration);
  if (selectionServer !== state.serverGeneration) {
    setSelectionServer(state.serverGeneration);
    setSelected(null);
  }
  // Sessions that came up: the node details read their node again in each (the selection outlives a reconnect).
  const sessions = useRef({ connected: false, count: 0 });
  if ((state.connection === 'connected') !== sessions.current.connected)
    sessions.current = { connected: state.connection === 'connected', count: sessions.current.count + (state.connection === 'connected' ? 1 : 0) };

  // Shortcuts and the selection hold ns= indexes of the table they were made under: a session whose server
  // numbers its namespaces otherwise maps them by URI, and what lost its namespace goes, with a notice. The
  // selection is remapped here alone. Another server's table is no move of this one's: nothing is mapped.
  const namespaceTable = useMemo(() => new NamespaceTable(), []);
  const tableServer = useRef(state.serverGeneration);
  const [shortcutNotice, setShortcutNotice] = useState('');
  useEffect(() => {
    if (state.connection !== 'connected') return;
    if (tableServer.current !== state.serverGeneration) {
      tableServer.current = state.serverGeneration;
      namespaceTable.reset();
    }
    const remap = namespaceTable.moved(state.namespaces);
    if (!remap) return;
    const { shortcuts: kept, lost } = remapShortcuts(shortcutsRef.current, remap);
    setShortcuts(kept);
    setShortcutNotice(lostShortcutsText(lost));
    setSelected((current) => {
      if (!current) return current;
      const node = remap(current.node.nodeId);
      if ('lost' in node) return null;
      const parent = current.parentNodeId ? remap(current.parentNodeId) : { id: '' };
      return { node: { ...current.node, nodeId: node.id }, parentNodeId: 'id' in parent ? parent.id : '' };
    });
  }, [state.connection, state.namespaces, state.serverGeneration, namespaceTable]);

  // The Node Shortcuts view shows this window's list and asks it to show or remove a node.
  useEffect(() => workspace('nodeShortcuts').publishState({ shortcuts }), [shortcuts]);
  useEffect(
    () =>
      workspace('nodeShortcuts').onAction((payload) => {
        const action = readShortcutAction(payload);
        if (!action) return;
        if (action.type === 'remove') return setShortcuts((list) => removeShortcut(list, action.nodeId));
        const shortcut = shortcutsRef.current.find((s) => s.nodeId === action.nodeId);
        if (!shortcut) return;
        setSelected({ node: shortcutReference(shortcut), parentNodeId: shortcut.parentNodeId });
        setSettingsOpen(false);
        setTab('Explore');
      }),
    [],
  );
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void session.start();
  }, [session]);

  const onSelect = useCallback(
    (node: ReferenceEntry | null, parentNodeId: string) => setSelected(node ? { node, parentNodeId } : null),
    [],
  );
  const onTreeEdit = useCallback((action: TreeEditAction, node: ReferenceEntry, parentNodeId: string) => {
    if (action === 'addNode') setEdit({ kind: 'addNode', parent: node });
    else if (action === 'addReference') setEdit({ kind: 'addReference', source: node });
    else setEdit({ kind: 'deleteNode', node, parentNodeId });
  }, []);
  const onMonitor = useCallback((node: ReferenceEntry) => {
    setMonitorRequest({ nodes: [{ nodeId: node.nodeId, displayName: node.displayName }] });
    setTab('Monitoring');
  }, []);
  // After an edit the tree browses the touched nodes again and the details read their node again.
  const onEdited = useCallback((change: NodeEditChange) => {
    for (const nodeId of change.refresh) treeCommands.current?.refresh(nodeId);
    setEditRevision((n) => n + 1);
    if (change.deleted) setSelected((current) => (current && current.node.nodeId === change.deleted ? null : current));
  }, []);
  const label = connectionButtonLabel(state.connection, state.retrying);
  const notResponding = state.notResponding && state.connection !== 'connected';
  const explained = notResponding
    ? notRespondingText(state.endpointUrl, state.retrying || state.connection === 'reconnecting')
    : connectionProblem;
  // What the server itself said of the end (an ERR's reason, an announced shutdown) comes first.
  const serverSaid = state.connection !== 'connected' && state.lastReason ? `${state.lastReason}.` : '';
  const problem = [serverSaid, explained].filter(Boolean).join(' ');

  const openTool = (name: (typeof TOOLS)[number]) => {
    setToolsAnchor(null);
    if (WINDOW_TOOLS[name]) return windowAction(WINDOW_TOOLS[name]);
    const tool = name as ToolName;
    setTools((open) => (open.includes(tool) ? open : [...open, tool]));
    setTab(tool);
  };

  // Closing the shown tool shows the tab before it.
  const closeTool = (tool: string) => {
    const index = tools.indexOf(tool as ToolName);
    setTools(tools.filter((t) => t !== tool));
    if (tab === tool) setTab(index > 0 ? tools[index - 1] : 'Explore');
  };

  const onConnectionButton = () => {
    if (label === 'Disconnect' || label === 'Automatic Retry' || label === 'Connecting') void session.disconnect();
    else setDialogOpen(true);
  };

  const onTabKey = (event: KeyboardEvent) => {
    if ((event.key === 'Delete' || (event.key === 'w' && event.ctrlKey)) && tools.includes(tab as ToolName)) {
      event.preventDefault();
      closeTool(tab);
    }
  };

  const toolShown = tools.includes(tab as ToolName);
  const ConnectionIcon = label === 'Disconnect' ? LinkOff : label === 'Connect' ? LinkIcon : Sync;
  return (
    <>
      <Box
        className="zenk-bar"
        sx={{ display: 'flex', alignItems: 'center', gap: 1.5, height: 40, px: 1.5, bgcolor: '#1f2a36', color: '#fff', flex: 'none' }}
      >
        <Typography sx={{ fontWeight: 700, fontSize: 14, mr: 1 }}>Zenk\Orvel</Typography>
        <Button
          className="zenk-connection-button"
          variant="contained"
          color={label === 'Disconnect' ? 'inherit' : 'primary'}
          startIcon={<ConnectionIcon sx={{ fontSize: 14 }} />}
          onClick={onConnectionButton}
          // "Automatic Retry" with its icon fits inside 120 px with 10 px paddings.
          sx={{ width: 120, height: 28, minWidth: 120, px: '10px', color: label === 'Disconnect' ? (t: Theme) => (t.palette.mode === 'dark' ? t.palette.common.white : '#1c1f23') : undefined, justifyContent: 'center', whiteSpace: 'nowrap', fontSize: 11, letterSpacing: 0, lineHeight: '16px', '& .MuiButton-startIcon': { ml: 0, mr: '4px' } }}
        >
          {label}
        </Button>
        <Button
          className="zenk-connection-settings"
          variant="outlined"
          startIcon={<SettingsOutlined sx={{ fontSize: 16 }} />}
          onClick={() => setDialogOpen(true)}
          sx={{ height: 28, flex: 'none', whiteSpace: 'nowrap', color: '#fff', borderColor: 'rgba(255,255,255,0.4)', fontSize: 12, lineHeight: '16px' }}
        >
          Connection
        </Button>
        <Typography sx={{ fontFamily: MONO, fontSize: 12, opacity: 0.85, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', flex: '0 1 auto', minWidth: 120 }}>
          {state.endpointUrl} · {state.security.messageSecurityMode}
          {state.security.messageSecurityMode !== 'None' ? ` · ${state.security.securityPolicyUri.split('#').pop()}` : ''}
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, flex: 'none', whiteSpace: 'nowrap' }} className="zenk-session-state">
          <Box sx={{ width: 9, height: 9, borderRadius: '50%', bgcolor: `zenk.connection.${state.connection}` }} />
          <Typography sx={{ fontSize: 12 }}>{notResponding ? NOT_RESPONDING : state.connection}</Typography>
        </Box>
        {state.lastStatus && state.connection !== 'connected' ? (
          <Box className="zenk-connection-status" sx={{ fontSize: 12, bgcolor: 'background.paper', px: 0.75, borderRadius: 0.5, whiteSpace: 'nowrap', flex: 'none' }}>
            <StatusText code={state.lastStatus.code} name={state.lastStatus.name} />
          </Box>
        ) : null}
        {problem ? (
          <Typography
            className="zenk-connection-problem"
            title={problem}
            // Gives way first: the Explore tab shows the whole text.
            sx={{ fontSize: 12, flex: '0 1000 auto', minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: '#ffcdd2' }}
          >
            {problem}
          </Typography>
        ) : null}
        {shortcutNotice ? (
          <Typography
            className="zenk-shortcut-notice"
            title={shortcutNotice}
            onClick={() => setShortcutNotice('')}
            sx={{ fontSize: 12, flex: '0 1000 auto', minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: '#ffe082', cursor: 'pointer' }}
          >
            {shortcutNotice}
          </Typography>
        ) : null}
        <Box sx={{ flex: 1 }} />
        <IconButton
          className="zenk-app-menu-button"
          aria-label="Application"
          aria-haspopup="menu"
          onClick={(event) => setAppAnchor(event.currentTarget)}
          sx={{ color: '#fff', width: 28, height: 28, flex: 'none' }}
        >
          <MoreVert sx={{ fontSize: 18 }} />
        </IconButton>
        <Menu anchorEl={appAnchor} open={appAnchor !== null} onClose={() => setAppAnchor(null)} className="zenk-app-menu">
          {APPLICATION_ACTIONS.map(([name, action]) => (
            <MenuItem key={name} dense onClick={() => (setAppAnchor(null), windowAction(action))}>
              {name}
            </MenuItem>
          ))}
        </Menu>
        <Button
          className="zenk-tools-button"
          aria-haspopup="menu"
          startIcon={<Build sx={{ fontSize: 16 }} />}
          onClick={(event) => setToolsAnchor(event.currentTarget)}
          sx={{ color: '#fff', height: 28, flex: 'none' }}
        >
          Tools
        </Button>
        <Menu anchorEl={toolsAnchor} open={toolsAnchor !== null} onClose={() => setToolsAnchor(null)} className="zenk-tools-menu">
          {TOOLS.map((name) => (
            <MenuItem key={name} dense onClick={() => openTool(name)}>
              {name}
            </MenuItem>
          ))}
        </Menu>
      </Box>
      <UpdateNotice />
      {settingsOpen ? (
        <Box sx={{ flex: 1, minHeight: 0 }}>
          <LazyPane name="Settings">
            <SettingsPane onClose={() => setSettingsOpen(false)} />
          </LazyPane>
        </Box>
      ) : null}
      {/* The AI/MCP and Performance panes stay mounted once opened, so their state survives closing them. */}
      <Box sx={{ flex: 1, minHeight: 0, display: !settingsOpen && fullPane === 'AI/MCP' ? 'block' : 'none' }}>
        {later || fullPane === 'AI/MCP' ? (
          <LazyPane name="AI/MCP">
            <McpPane onClose={() => setFullPane(null)} />
          </LazyPane>
        ) : null}
      </Box>
      {fullPane === 'Performance' && !settingsOpen ? (
        <Box sx={{ flex: 1, minHeight: 0 }}>
          <LazyPane name="Performance">
            <PerformancePane onClose={() => setFullPane(null)} />
          </LazyPane>
        </Box>
      ) : null}
      <Box sx={{ flex: 1, display: settingsOpen || fullPane ? 'none' : 'flex', minHeight: 0 }}>
        <Box sx={{ width: 300, flex: 'none', borderRight: 1, borderColor: 'divider', bgcolor: 'background.paper', minHeight: 0 }}>
          <PaneBoundary name="Address space">
            <AddressSpaceTree onSelect={onSelect} commands={treeCommands} onEdit={onTreeEdit} onMonitor={onMonitor} />
          </PaneBoundary>
        </Box>
        <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', borderBottom: 1, borderColor: 'divider', bgcolor: 'background.paper', flex: 'none' }}>
            {/* The main panes keep their place; open tools have a row of their own below. */}
            <Tabs
              value={toolShown ? false : tab}
              onChange={(_, value: string) => setTab(value)}
              className="zenk-main-tabs"
              sx={{ flex: '1 0 auto', '& .MuiTab-root': { minWidth: 0, px: 1.5, whiteSpace: 'nowrap' } }}
            >
              <Tab value="Explore" label="Explore" />
              <Tab value="Monitoring" label="Monitoring" className="zenk-pane-tab" />
              <Tab value="Events" label="Events" className="zenk-pane-tab" />
              <Tab value="Graph" label="Graph" className="zenk-pane-tab" />
              <Tab value="History" label="History" className="zenk-pane-tab" />
            </Tabs>
            <Button className="zenk-performance-button" onClick={() => setFullPane('Performance')} sx={{ height: 28, flex: 'none', whiteSpace: 'nowrap', color: 'text.secondary' }}>
              Performance
            </Button>
            <Button className="zenk-mcp-button" onClick={() => setFullPane('AI/MCP')} sx={{ height: 28, flex: 'none', whiteSpace: 'nowrap', color: 'text.secondary' }}>
              AI/MCP
            </Button>
            <Button
              className="zenk-settings-button"
              startIcon={<Tune sx={{ fontSize: 16 }} />}
              onClick={() => setSettingsOpen(true)}
              sx={{ height: 28, mr: 1, flex: 'none', whiteSpace: 'nowrap', color: 'text.secondary' }}
            >
              Settings
            </Button>
          </Box>
          {tools.length > 0 ? (
            <Tabs
              value={toolShown ? tab : false}
              onChange={(_, value: string) => setTab(value)}
              onKeyDown={onTabKey}
              variant="scrollable"
              scrollButtons="auto"
              aria-label="Open tools"
              className="zenk-tool-tabs"
              sx={{ minHeight: 34, flex: 'none', borderBottom: 1, borderColor: 'divider', bgcolor: 'background.paper', '& .MuiTab-root': { minWidth: 0, minHeight: 34, py: 0.5, px: 1.5, whiteSpace: 'nowrap', fontSize: 12 }, '& .MuiTabs-scrollButtons': { width: 28 } }}
            >
              {tools.map((tool) => (
                <Tab
                  key={tool}
                  value={tool}
                  label={
                    <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
                      {tool}
                      <Close
                        aria-label={`Close ${tool}`}
                        sx={{ fontSize: 14 }}
                        onClick={(event) => {
                          event.stopPropagation();
                          closeTool(tool);
                        }}
                      />
                    </Box>
                  }
                />
              ))}
            </Tabs>
          ) : null}
          <Box sx={{ flex: 1, minHeight: 0, bgcolor: 'background.paper' }}>
            <Box sx={{ height: '100%', display: tab === 'Explore' ? 'flex' : 'none', flexDirection: 'column' }}>
              {/* Kept through a reconnect; another server starts with an empty box. */}
              <Box sx={{ display: state.connection === 'connected' ? 'block' : 'none', flex: 'none' }}>
                <BrowsePathBox
                  key={state.serverGeneration}
                  selectedNodeId={selected?.node.nodeId ?? null}
                  reveal={async (chain) => (await treeCommands.current?.reveal(chain)) ?? false}
                  show={(node) => setSelected({ node, parentNodeId: '' })}
                />
              </Box>
              <Box sx={{ flex: 1, minHeight: 0 }}>
                {state.connection !== 'connected' ? (
                  <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
                    {problem ? (
                      <Typography className="zenk-connection-problem-text" color="error" gutterBottom>
                        {problem}
                      </Typography>
                    ) : null}
                    <Typography>Connect to an OPC UA server to browse its address space.</Typography>
                  </Box>
                ) : selected ? null : (
                  <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
                    <Typography>Select a node in the address space.</Typography>
                  </Box>
                )}
                {selected ? (
                  <Box sx={{ height: '100%', display: state.connection === 'connected' ? 'block' : 'none' }}>
                    <LazyPane name="Explore">
                      <NodeDetails
                        node={selected.node}
                        parentNodeId={selected.parentNodeId}
                        onNavigate={(node) => setSelected({ node, parentNodeId: selected.node.nodeId })}
                        onEdit={setEdit}
                        revision={editRevision + sessions.current.count}
                        onMonitor={() => onMonitor(selected.node)}
                        isShortcut={shortcuts.some((s) => s.nodeId === selected.node.nodeId)}
                        onToggleShortcut={() =>
                          setShortcuts((list) =>
                            list.some((s) => s.nodeId === selected.node.nodeId)
                              ? removeShortcut(list, selected.node.nodeId)
                              : addShortcut(list, selected.node, selected.parentNodeId),
                          )
                        }
                      />
                    </LazyPane>
                  </Box>
                ) : null}
              </Box>
            </Box>
            <Box sx={{ height: '100%', display: tab === 'Monitoring' ? 'block' : 'none' }}>
              {later || tab === 'Monitoring' ? (
                <LazyPane name="Monitoring">
                  <MonitoringPane shortcuts={shortcuts} request={monitorRequest} />
                </LazyPane>
              ) : null}
            </Box>
            <Box sx={{ height: '100%', display: tab === 'Events' ? 'block' : 'none' }}>
              {later || tab === 'Events' ? (
                <LazyPane name="Events">
                  <EventsPane selectedNodeId={selected?.node.nodeId ?? null} />
                </LazyPane>
              ) : null}
            </Box>
            <Box sx={{ height: '100%', display: tab === 'Graph' ? 'block' : 'none' }}>
              {later || tab === 'Graph' ? (
                <LazyPane name="Graph">
                  <GraphPane
                    node={state.connection === 'connected' ? (selected?.node ?? null) : null}
                    visible={tab === 'Graph'}
                    onNavigate={(node) => setSelected({ node, parentNodeId: selected?.node.nodeId ?? '' })}
                  />
                </LazyPane>
              ) : null}
            </Box>
            <Box sx={{ height: '100%', display: tab === 'History' ? 'block' : 'none' }}>
              {later || tab === 'History' ? (
                <LazyPane name="History">
                  {/* The automatic retry keeps the node and the values read of it. */}
                  <HistoryPane
                    node={state.connection === 'connected' || state.connection === 'reconnecting' ? (selected?.node ?? null) : null}
                    visible={tab === 'History'}
                  />
                </LazyPane>
              ) : null}
            </Box>
            {tools.map((tool) => (
              <Box key={tool} sx={{ height: '100%', display: tab === tool ? 'block' : 'none' }}>
                <LazyPane name={tool}>
                  <ToolPane tool={tool} />
                </LazyPane>
              </Box>
            ))}
          </Box>
          <Box className="zenk-log-area" sx={{ height: logOpen ? logHeight : LOG_COLLAPSED_HEIGHT, flex: 'none', borderTop: 1, borderColor: 'divider', position: 'relative' }}>
            {logOpen ? <LogResizeHandle height={logHeight} onResize={(height, column) => setLogHeight(clampLogHeight(height, column))} /> : null}
            <IconButton
              size="small"
              aria-label={logOpen ? 'Collapse the log' : 'Expand the log'}
              onClick={() => setLogOpen(!logOpen)}
              sx={{ position: 'absolute', right: 4, top: -14, zIndex: 2, bgcolor: 'background.paper', border: 1, borderColor: 'divider', width: 24, height: 24 }}
            >
              <Typography sx={{ fontSize: 12 }}>{logOpen ? '▾' : '▴'}</Typography>
            </IconButton>
            <PaneBoundary name="Log">
              <LogPane />
            </PaneBoundary>
          </Box>
        </Box>
      </Box>
      {later || dialogOpen ? (
        <Suspense fallback={null}>
          <ConnectionDialog open={dialogOpen} onClose={() => setDialogOpen(false)} />
        </Suspense>
      ) : null}
      {later ? (
        <Suspense fallback={null}>
          <ServerTrustPrompt />
        </Suspense>
      ) : null}
      {edit ? (
        <Suspense fallback={null}>
          <NodeEditDialog edit={edit} onClose={() => setEdit(null)} onChanged={onEdited} />
        </Suspense>
      ) : null}
      <StartupFlow />
    </>
  );
}

/** The welcome step of the first page that starts with these settings. */
function StartupFlow() {
  const { session } = useServices();
  const state = useSession();
  if (state.startup === 'failed')
    return (
      <Dialog open onClose={() => session.dismissStartupFailure()} className="zenk-startup-failed">
        <DialogTitle>Zenk\Orvel could not start as usual</DialogTitle>
        <DialogContent>
          <Typography>{state.startupError}</Typography>
        </DialogContent>
        <DialogActions>
          <Button variant="contained" onClick={() => session.dismissStartupFailure()}>
            Continue
          </Button>
        </DialogActions>
      </Dialog>
    );
  return (
    <Dialog open={state.startup === 'welcome'} onClose={() => void session.finishWelcome()} className="zenk-startup-flow">
      <DialogTitle>Welcome to Zenk\Orvel</DialogTitle>
      <DialogContent>
        <Typography gutterBottom>
          The workbench keeps its certificates and trust lists in this PKI folder; Settings changes it.
        </Typography>
        <Typography sx={{ fontFamily: MONO, fontSize: 12 }}>{state.defaultPkiFolder}</Typography>
      </DialogContent>
      <DialogActions>
        <Button variant="contained" onClick={() => void session.finishWelcome()}>
          Start
        </Button>
      </DialogActions>
    </Dialog>
  );
}
