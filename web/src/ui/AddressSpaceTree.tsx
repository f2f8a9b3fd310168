// The address-space tree: lazy, paged and virtualised; rows of 28 px; keyboard driven.
import ChevronRight from '@mui/icons-material/ChevronRight';
import ExpandMore from '@mui/icons-material/ExpandMore';
import { Box, CircularProgress, Divider, Menu, MenuItem, Popper, Typography } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useId, useMemo, useReducer, useRef, useState, type KeyboardEvent, type MouseEvent, type MutableRefObject } from 'react';
import {
  browseChildren,
  readBrowsePage,
  ROOT_NODE_ID,
  type ReferenceEntry,
} from '../lib/address-space';
import { sameNodeId } from '../lib/node-management';
import { writeNodeDrag } from '../lib/node-drag';
import { isGood, statusText } from '../lib/status-code';
import { mayHaveChildren, TreeModel, type TreeNode, type TreeRow } from '../lib/tree-model';
import { useServices, useSession } from './context';
import { NodeClassIcon } from './NodeClassIcon';
import { MONO, ROW_HEIGHT } from './theme';
import { ServerState } from '../lib/server-state';
import { NamespaceTable } from '../lib/namespace-table';

const ROOT: ReferenceEntry = {
  nodeId: ROOT_NODE_ID,
  browseName: 'Root',
  browsePathElement: 'Root',
  displayName: 'Root',
  referenceTypeId: '',
  typeDefinitionId: 'ns=0;i=61',
  nodeClass: 1,
  isForward: true,
  isRemote: false,
};
const SEARCH_RESET_MS = 800;
/** Node class of variables, the nodes "Monitor" watches. */
const VARIABLE_CLASS = 2;
/** How long the pointer rests on a row before its browse name and node id show. */
const HOVER_DELAY_MS = 500;
/** The node details' height: less than a row, so they cover no other row. */
const TOOLTIP_HEIGHT = ROW_HEIGHT - 6;
/** The node details' widest, within the tree's width. */
const TOOLTIP_MAX_WIDTH = 360;

/** The row under the pointer, whose details show beside it. */
interface Hover {
  ref: ReferenceEntry;
  /** The row the pointer is over, and its name, which the details stand beside. */
  row: HTMLElement;
  anchor: HTMLElement;
}

/** What the rest of the window asks of the tree. */
export interface TreeCommands {
  /** Loads the children of every row of the node again. */
  refresh(nodeId: string): void;
  /** Expands the rows along the node ids, the first a root or a loaded row, and selects the last; false when a
   * node on the way is not found. */
  reveal(chain: readonly string[]): Promise<boolean>;
}

/** The editing actions of the tree's context menu. */
export type TreeEditAction = 'addNode' | 'addReference' | 'deleteNode';

const waitFor = (ms: number) => new Promise((resolve) => window.setTimeout(resolve, ms));

export function AddressSpaceTree({
  onSelect,
  commands,
  onEdit,
  onMonitor,
}: {
  onSelect: (ref: ReferenceEntry | null, parentNodeId: string) => void;
  commands?: MutableRefObject<TreeCommands | null>;
  onEdit?: (action: TreeEditAction, ref: ReferenceEntry, parentNodeId: string) => void;
  /** Monitors a variable: "Monitor" in the context menu. */
  onMonitor?: (ref: ReferenceEntry) => void;
}) {
  const { client } = useServices();
  const session = useSession();
  const connected = session.connection === 'connected';
  const retrying = session.connection === 'reconnecting';
  const model = useMemo(() => new TreeModel(), []);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [selected, setSelected] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const search = useRef({ text: '', at: 0 });
  // One details popup for the whole tree: a row that is left, scrolled away or re-rendered cannot leave its own
  // behind, so at most one is ever on screen.
  const [hover, setHover] = useState<Hover | null>(null);
  const hoverTimer = useRef<number | undefined>(undefined);
  const hoverRow = useCallback((next: Hover | null) => {
    window.clearTimeout(hoverTimer.current);
    if (!next) return setHover(null);
    hoverTimer.current = window.setTimeout(() => setHover(next), HOVER_DELAY_MS);
  }, []);
  useEffect(() => () => window.clearTimeout(hoverTimer.current), []);
  // The details go as soon as the pointer is anywhere but their row, leaves the window or the window loses focus:
  // a row that scrolled or re-rendered away may never see the pointer leave.
  useEffect(() => {
    if (!hover) return;
    const away = (event: Event) => {
      if (!(event.target instanceof Node) || !hover.row.contains(event.target)) hoverRow(null);
    };
    const left = (event: Event) => {
      if ((event as globalThis.MouseEvent).relatedTarget === null) hoverRow(null);
    };
    const blur = () => hoverRow(null);
    document.addEventListener('pointermove', away, true);
    document.addEventListener('pointerout', left, true);
    document.addEventListener('mouseout', left, true);
    window.addEventListener('blur', blur);
    return () => {
      document.removeEventListener('pointermove', away, true);
      document.removeEventListener('pointerout', left, true);
      document.removeEventListener('mouseout', left, true);
      window.removeEventListener('blur', blur);
    };
  }, [hover, hoverRow]);
  const [menu, setMenu] = useState<{ key: string; x: number; y: number } | null>(null);
  // A menu asked for by key whose row is being scrolled into view: it opens beside the row once it is on screen.
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const idBase = useId();
  const rowId = useCallback((node: TreeNode) => `${idBase}-row-${node.serial}`, [idBase]);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  // The server generation the rows were browsed on.
  const builtFor = useRef<number | null>(null);
  // Each level of the tree (a node's children) as the user opened it and as this session's server gave it: after
  // a reconnect the one reconciler browses the opened levels again, each once its parent's is back. A Browse
  // answered in another session writes nothing.
  const browseLevel = useRef<(node: TreeNode) => Promise<void>>(async () => undefined);
  const levels = useMemo(() => {
    const state: ServerState<string, true> = new ServerState<string, true>({
      same: () => true,
      ready: (key) => {
        const node = model.nodes.get(key);
        if (!node) return false;
        const parent = node.parentKey === null ? undefined : state.get(node.parentKey);
        if (!parent || parent.held !== null) return true;
        return state.pending(node.parentKey!) ? 'later' : false;
      },
      send: async (key, wanted) => {
        const node = model.nodes.get(key);
        if (!node || wanted === null) return { held: null };
        await browseLevel.current(node);
        const error = model.nodes.get(key)?.error;
        return error ? { failure: { code: 0x80000000, name: error } } : { held: true };
      },
      changed: (key) => {
        const node = model.nodes.get(key);
        if (node && state.get(key)?.held) for (const child of node.children) if (state.get(child)) state.reconcile(child);
      },
    });
    return state;
  }, [model]);
  /** Levels of nodes that are gone: forgotten, so a node that comes back at the same place is browsed again. */
  const pruneLevels = useCallback(() => {
    for (const key of [...levels.entries.keys()]) if (!model.nodes.has(key)) levels.forget(key);
  }, [levels, model]);
  const resetLevel = useCallback(
    (key: string) => {
      model.resetChildren(key);
      levels.forget(key);
      pruneLevels();
    },
    [levels, model, pruneLevels],
  );
  // The namespace table the rows' node ids were browsed under.
  const namespaces = useMemo(() => new NamespaceTable(), []);

  const loadPage = useCallback(
    async (node: TreeNode) => {
      if (node.loading || node.nextOffset === null) return;
      const offset = node.nextOffset ?? 0;
      const session = levels.sessionNumber;
      const live = () => levels.isOnline && levels.sessionNumber === session;
      model.setLoading(node.key, true);
      rerender();
      try {
        const outcome = await client.operation('Browse', browseChildren(node.ref.nodeId, offset));
        if (!live() || !model.nodes.has(node.key)) return;
        if (isGood(outcome.status)) {
          const page = readBrowsePage(outcome.result);
          model.appendPage(node.key, page.references, page.nextOffset);
        } else model.setError(node.key, statusText(outcome.status, outcome.statusName));
      } catch (error) {
        if (!live()) return;
        model.setError(node.key, error instanceof Error ? error.message : String(error));
      }
      rerender();
    },
    [client, model, levels],
  );

  /** Browses a node's children again (as many as were loaded) and puts them in place of the loaded ones. */
  const reloadChildren = useCallback(
    async (node: TreeNode) => {
      const wanted = node.nextOffset === null ? Infinity : node.children.length;
      const references: ReferenceEntry[] = [];
      let offset: number | null = 0;
      const session = levels.sessionNumber;
      const live = () => levels.isOnline && levels.sessionNumber === session;
      model.setLoading(node.key, true);
      rerender();
      try {
        do {
          const outcome = await client.operation('Browse', browseChildren(node.ref.nodeId, offset));
          if (!live() || !model.nodes.has(node.key)) return;
          if (!isGood(outcome.status)) {
            model.setError(node.key, statusText(outcome.status, outcome.statusName));
            return rerender();
          }
          const page = readBrowsePage(outcome.result);
          references.push(...page.references);
          offset = page.nextOffset;
        } while (offset !== null && references.length < wanted);
        model.replaceChildren(node.key, references, offset);
        pruneLevels();
      } catch (error) {
        if (!live()) return;
        model.setError(node.key, error instanceof Error ? error.message : String(error));
      }
      rerender();
    },
    [client, model, levels, pruneLevels],
  );
  browseLevel.current = async (node) => {
    if (node.nextOffset !== undefined) return reloadChildren(node);
    model.setError(node.key, '');
    return loadPage(node);
  };

  const parentIdOf = useCallback((node: TreeNode) => (node.parentKey && model.nodes.get(node.parentKey)?.ref.nodeId) || '', [model]);

  const selectKey = useCallback(
    (key: string) => {
      const node = model.nodes.get(key);
      if (!node) return;
      setSelected(key);
      onSelect(node.ref, parentIdOf(node));
    },
    [model, onSelect, parentIdOf],
  );

  useEffect(() => {
    if (!commands) return;
    commands.current = {
      refresh(nodeId) {
        // Only the node's own children are browsed again: the expanded rows below them stay as they are.
        const reloads: Promise<void>[] = [];
        for (const node of [...model.nodes.values()]) {
          if (!sameNodeId(node.ref.nodeId, nodeId) || !model.nodes.has(node.key)) continue;
          if (node.expanded && node.nextOffset !== undefined) reloads.push(reloadChildren(node));
          else resetLevel(node.key);
        }
        rerender();
        void Promise.all(reloads).then(() => {
          setSelected((key) => (key && model.nodes.has(key) ? key : null));
          rerender();
        });
      },
      async reveal(chain) {
        if (chain.length === 0) return false;
        let node = [...model.nodes.values()].find((n) => sameNodeId(n.ref.nodeId, chain[0]));
        for (const nodeId of chain.slice(1)) {
          if (!node) return false;
          model.setExpanded(node.key, true);
          rerender();
          const parent: TreeNode = node;
          const childOf = () => parent.children.map((key) => model.nodes.get(key)).find((child) => child && sameNodeId(child.ref.nodeId, nodeId));
          // Pages load until the child shows up or the parent has no more.
          for (let tries = 0; !childOf() && parent.nextOffset !== null && !parent.error && tries < 200; tries++) {
            if (parent.loading) await waitFor(25);
            else await loadPage(parent);
          }
          node = childOf();
        }
        if (!node) return false;
        selectKey(node.key);
        rerender();
        const index = model.visibleRows().findIndex((row) => row.kind === 'node' && row.node.key === node.key);
        if (index >= 0) window.requestAnimationFrame(() => virtualizer.scrollToIndex(index, { align: 'center' }));
        return true;
      },
    };
    return () => {
      commands.current = null;
    };
  });

  /**
   * After a reconnect to the same server: the expanded nodes are browsed again from the top, what is gone leaves,
   * the rest keeps its expansion, and the selection stays when its node is still there: the folded nodes above
   * it are browsed again too.
   */
  const restore = useCallback(async () => {
    // A new session: what the last one's server gave is not there any more.
    levels.sessionEnded();
    const chain = new Set<string>();
    for (let key = selectedRef.current; key; key = model.nodes.get(key)?.parentKey ?? null) chain.add(key);
    // The levels that stay opened: the expanded ones, and those loaded on the way to the selection. The others
    // are browsed again when they are opened.
    const opened: string[] = [];
    const visit = (key: string) => {
      const node = model.nodes.get(key);
      if (!node) return;
      if (!node.expanded && !(chain.has(key) && node.nextOffset !== undefined)) {
        if (node.nextOffset !== undefined || node.error) model.resetChildren(key);
        return;
      }
      opened.push(key);
      node.children.forEach(visit);
    };
    model.roots.forEach(visit);
    const keep = new Set(opened);
    for (const key of [...levels.entries.keys()]) if (!keep.has(key)) levels.forget(key);
    for (const key of opened) levels.want(key, true);
    levels.sessionBegan();
    const session = levels.sessionNumber;
    await Promise.all(opened.map((key) => levels.settled(key)));
    if (levels.sessionNumber !== session) return;
    const key = selectedRef.current;
    if (key && !model.nodes.has(key)) {
      setSelected(null);
      onSelect(null, '');
    }
    rerender();
    // The rows are on screen again from the top: the selected one comes into view.
    const index = key ? model.visibleRows().findIndex((row) => row.kind === 'node' && row.node.key === key) : -1;
    if (index >= 0) window.requestAnimationFrame(() => virtualizer.scrollToIndex(index, { align: 'center' }));
  }, [model, levels, onSelect]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    // While the connection is down the rows stay: the next session on the same server shows them again.
    if (!connected) {
      levels.sessionEnded();
      // Browses that were out end with the connection: their nodes load again when it is back.
      for (const node of model.nodes.values()) if (node.loading) model.setLoading(node.key, false);
      return;
    }
    const remap = namespaces.moved(session.namespaces);
    if (builtFor.current === session.serverGeneration && model.roots.length > 0) {
      // Ids made under another namespace table follow their URIs; a node whose namespace is gone goes. The row
      // shown selected follows its node; the window remaps the selection itself.
      if (remap) {
        const keys = model.remapIds((nodeId) => {
          const mapped = remap(nodeId);
          return 'id' in mapped ? mapped.id : null;
        });
        const key = selectedRef.current;
        const moved = key ? (keys.get(key) ?? null) : null;
        if (key && moved !== key) {
          selectedRef.current = moved;
          setSelected(moved);
        }
        rerender();
      }
      void restore();
      return;
    }
    builtFor.current = session.serverGeneration;
    levels.clear();
    levels.sessionBegan();
    model.clear();
    setSelected(null);
    onSelect(null, '');
    const root = model.addRoot(ROOT);
    model.setExpanded(root.key, true);
    levels.want(root.key, true);
    rerender();
  }, [connected, session.serverGeneration, session.resourcesGeneration, model, levels, restore, onSelect]); // eslint-disable-line react-hooks/exhaustive-deps

  const rows = useMemo(() => model.visibleRows(), [model, model.version]); // eslint-disable-line react-hooks/exhaustive-deps
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
  });
  const items = virtualizer.getVirtualItems();

  // A "more" row that scrolls into view loads the next page of its parent.
  useEffect(() => {
    for (const item of items) {
      const row = rows[item.index];
      if (row?.kind === 'more' && !row.parent.loading && !row.parent.error) void loadPage(row.parent);
    }
  }, [items, rows, loadPage]);

  const toggle = (node: TreeNode, expand = !node.expanded) => {
    model.setExpanded(node.key, expand);
    // An opened level is browsed when this session has not browsed it yet; a folded one keeps its rows.
    if (expand) levels.want(node.key, true);
    rerender();
  };

  const select = (index: number) => {
    const row = rows[Math.max(0, Math.min(rows.length - 1, index))];
    if (!row || row.kind !== 'node') return;
    setSelected(row.node.key);
    onSelect(row.node.ref, (row.node.parentKey && model.nodes.get(row.node.parentKey)?.ref.nodeId) || '');
    virtualizer.scrollToIndex(rows.indexOf(row), { align: 'auto' });
  };

  const selectedIndex = rows.findIndex((row) => row.kind === 'node' && row.node.key === selected);

  // The menu asked for by key opens once its row is on screen.
  useEffect(() => {
    if (menuFor === null) return;
    const node = model.nodes.get(menuFor);
    if (!node) return setMenuFor(null);
    const element = document.getElementById(rowId(node));
    if (!element) return;
    const rect = element.getBoundingClientRect();
    setMenuFor(null);
    setMenu({ key: node.key, x: rect.left + 40, y: rect.bottom });
  });

  const onKeyDown = (event: KeyboardEvent) => {
    hoverRow(null);
    setMenuFor(null);
    const current = selectedIndex >= 0 ? rows[selectedIndex] : undefined;
    const node = current?.kind === 'node' ? current.node : undefined;
    const step = (from: number, direction: number) => {
      for (let i = from + direction; i >= 0 && i < rows.length; i += direction) if (rows[i].kind === 'node') return select(i);
    };
    switch (event.shiftKey && event.key === 'F10' ? 'ContextMenu' : event.key) {
      case 'ArrowDown':
        step(selectedIndex, 1);
        break;
      case 'ArrowUp':
        step(selectedIndex < 0 ? rows.length : selectedIndex, -1);
        break;
      case 'Home':
        step(-1, 1);
        break;
      case 'End':
        step(rows.length, -1);
        break;
      case 'ArrowRight':
        if (node && !node.expanded && mayHaveChildren(node.ref)) toggle(node, true);
        else step(selectedIndex, 1);
        break;
      case 'ArrowLeft':
        if (node?.expanded) toggle(node, false);
        else if (node?.parentKey) select(rows.findIndex((r) => r.kind === 'node' && r.node.key === node.parentKey));
        break;
      case 'F5':
        if (node) {
          model.resetChildren(node.key);
          toggle(node, true);
        }
        break;
      case 'ContextMenu':
        if (node && onEdit) {
          // The row may be scrolled out of the virtual list: it comes into view and the menu opens beside it.
          virtualizer.scrollToIndex(selectedIndex, { align: 'auto' });
          setMenuFor(node.key);
        }
        break;
      default:
        if (event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey) {
          const now = Date.now();
          search.current = {
            text: (now - search.current.at > SEARCH_RESET_MS ? '' : search.current.text) + event.key.toLowerCase(),
            at: now,
          };
          const start = Math.max(0, selectedIndex);
          for (let k = 0; k < rows.length; k++) {
            const i = (start + k + (search.current.text.length === 1 ? 1 : 0)) % rows.length;
            const row = rows[i];
            if (row.kind === 'node' && row.node.ref.displayName.toLowerCase().startsWith(search.current.text))
              return select(i);
          }
        }
        return;
    }
    event.preventDefault();
  };

  const selectedRow = selectedIndex >= 0 ? rows[selectedIndex] : undefined;
  const activeDescendant =
    selectedRow?.kind === 'node' && items.some((item) => item.index === selectedIndex) ? rowId(selectedRow.node) : undefined;

  // During the automatic retry the rows stay on screen, as they come back.
  if (!connected && !(retrying && model.roots.length > 0))
    return (
      <Box sx={{ p: 1.5, color: 'text.secondary' }}>
        <Typography variant="body2">Not connected.</Typography>
      </Box>
    );

  return (
    <Box
      // A tree element of its own, never the box above made into one: WebKit keeps what it first made of the rows
      // of a box that only became a tree, and would not expose the first of them.
      key="tree"
      ref={scrollRef}
      role="tree"
      aria-label="Address space"
      aria-activedescendant={activeDescendant}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onScroll={() => hoverRow(null)}
      onMouseLeave={() => hoverRow(null)}
      onPointerDown={() => setMenuFor(null)}
      className="zenk-address-space-tree"
      // During the automatic retry the rows are the ones browsed before, shown dimmed until the session is back.
      aria-busy={retrying || undefined}
      sx={{ height: '100%', overflow: 'auto', outline: 'none', opacity: retrying ? 0.6 : 1, '&:focus-visible': { boxShadow: (t) => `inset 0 0 0 2px ${t.palette.zenk.focus}` } }}
    >
      {/* Only sizes the virtual list: presentational, so that the rows are the tree's own items to assistive technology. */}
      <Box role="presentation" sx={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {items.map((item) => {
          const row = rows[item.index];
          return (
            <TreeRowView
              key={item.key}
              row={row}
              id={row.kind === 'node' ? rowId(row.node) : undefined}
              top={item.start}
              selected={item.index === selectedIndex}
              onToggle={toggle}
              onSelect={() => select(item.index)}
              onHover={hoverRow}
              onContextMenu={(event) => {
                if (!onEdit || row.kind !== 'node') return;
                event.preventDefault();
                hoverRow(null);
                select(item.index);
                setMenu({ key: row.node.key, x: event.clientX, y: event.clientY });
              }}
            />
          );
        })}
      </Box>
      <TreeContextMenu
        menu={menu}
        node={menu ? model.nodes.get(menu.key) : undefined}
        onClose={() => setMenu(null)}
        onRefresh={(node) => {
          resetLevel(node.key);
          toggle(node, true);
        }}
        onEdit={(action, node) => onEdit?.(action, node.ref, parentIdOf(node))}
        onMonitor={onMonitor && ((node) => onMonitor(node.ref))}
      />
      <Popper
        open={hover !== null && hover.anchor.isConnected}
        anchorEl={hover?.anchor}
        // On the row itself, after its name, and inside the tree: below it would cover the next row, beside the
        // tree the details pane's first rows. One line no higher than a row.
        placement="right"
        modifiers={[
          { name: 'offset', options: { offset: [0, 12] } },
          { name: 'flip', enabled: false },
          // A long name pushes the details back over the row's own name, never past the tree's edge.
          { name: 'preventOverflow', options: { boundary: scrollRef.current ?? 'clippingParents', padding: 4, altAxis: true } },
        ]}
        role="tooltip"
        className="zenk-tree-tooltip"
        sx={{ pointerEvents: 'none', zIndex: 1500 }}
      >
        {hover ? (
          <Box sx={{ fontFamily: MONO, fontSize: 11, lineHeight: `${TOOLTIP_HEIGHT}px`, height: TOOLTIP_HEIGHT, color: '#fff', bgcolor: 'rgba(33,37,41,0.92)', borderRadius: 1, px: 1, maxWidth: Math.min(TOOLTIP_MAX_WIDTH, (scrollRef.current?.clientWidth ?? TOOLTIP_MAX_WIDTH) - 8), whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
            {hover.ref.browseName} · {hover.ref.nodeId}
          </Box>
        ) : null}
      </Popper>
    </Box>
  );
}

function TreeContextMenu(props: {
  menu: { x: number; y: number } | null;
  node: TreeNode | undefined;
  onClose: () => void;
  onRefresh: (node: TreeNode) => void;
  onEdit: (action: TreeEditAction, node: TreeNode) => void;
  onMonitor?: (node: TreeNode) => void;
}) {
  const { menu, node, onClose, onMonitor } = props;
  const run = (act: (node: TreeNode) => void) => () => {
    onClose();
    if (node) act(node);
  };
  return (
    <Menu
      open={menu !== null && node !== undefined}
      onClose={onClose}
      anchorReference="anchorPosition"
      anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}
      className="zenk-tree-menu"
      slotProps={{ list: { dense: true } }}
    >
      {onMonitor && node?.ref.nodeClass === VARIABLE_CLASS ? <MenuItem onClick={run(onMonitor)}>Monitor</MenuItem> : null}
      {onMonitor && node?.ref.nodeClass === VARIABLE_CLASS ? <Divider /> : null}
      <MenuItem onClick={run((n) => props.onEdit('addNode', n))}>Add node…</MenuItem>
      <MenuItem onClick={run((n) => props.onEdit('addReference', n))}>Add reference…</MenuItem>
      <MenuItem onClick={run((n) => props.onEdit('deleteNode', n))} sx={{ color: 'error.main' }}>
        Delete node…
      </MenuItem>
      <Divider />
      <MenuItem onClick={run(props.onRefresh)}>Refresh children (F5)</MenuItem>
    </Menu>
  );
}

function TreeRowView(props: {
  row: TreeRow;
  id: string | undefined;
  top: number;
  selected: boolean;
  onToggle: (node: TreeNode) => void;
  onSelect: () => void;
  onHover: (hover: Hover | null) => void;
  onContextMenu: (event: MouseEvent) => void;
}) {
  const { row, top, selected } = props;
  const base = {
    position: 'absolute',
    top,
    left: 0,
    right: 0,
    height: ROW_HEIGHT,
    display: 'flex',
    alignItems: 'center',
    whiteSpace: 'nowrap',
  } as const;
  if (row.kind === 'more') {
    const parent = row.parent;
    // An item of the parent's level below it, which cannot be selected: it says that more is loading, or why not.
    return (
      <Box
        role="treeitem"
        aria-level={parent.depth + 2}
        aria-disabled
        aria-busy={!parent.error}
        aria-selected={false}
        aria-label={parent.error || 'Loading more…'}
        className="zenk-tree-more"
        sx={{ ...base, pl: `${(parent.depth + 1) * 16 + 22}px`, color: parent.error ? 'error.main' : 'text.secondary' }}
      >
        {parent.error ? (
          <Typography variant="body2" sx={{ fontFamily: MONO }}>
            {parent.error}
          </Typography>
        ) : (
          <>
            <CircularProgress size={12} sx={{ mr: 1 }} />
            <Typography variant="body2">Loading more…</Typography>
          </>
        )}
      </Box>
    );
  }
  const node = row.node;
  const expandable = mayHaveChildren(node.ref) && !(node.nextOffset === null && node.children.length === 0);
  return (
    <Box
      id={props.id}
      role="treeitem"
      aria-selected={selected}
      aria-expanded={expandable ? node.expanded : undefined}
      aria-level={node.depth + 1}
      aria-label={node.error && node.children.length === 0 && !node.expanded ? `${node.ref.displayName}: ${node.error}` : node.ref.displayName}
      aria-posinset={row.position}
      aria-setsize={row.siblings}
      data-node-id={node.ref.nodeId}
      className="zenk-tree-row"
      draggable
      onDragStart={(event) => writeNodeDrag(event.dataTransfer, node.ref)}
      onClick={props.onSelect}
      onMouseEnter={(event) => {
        const row = event.currentTarget;
        props.onHover({ ref: node.ref, row, anchor: row.querySelector<HTMLElement>('.zenk-tree-name') ?? row });
      }}
      onMouseLeave={() => props.onHover(null)}
      onDoubleClick={() => expandable && props.onToggle(node)}
      onContextMenu={props.onContextMenu}
      sx={{
        ...base,
        pl: `${node.depth * 16}px`,
        cursor: 'default',
        bgcolor: selected ? 'zenk.selected' : undefined,
        '&:hover': { bgcolor: selected ? 'zenk.selectedHover' : 'zenk.treeHover' },
      }}
    >
      <Box
        component="span"
        onClick={(event) => {
          event.stopPropagation();
          if (expandable) props.onToggle(node);
        }}
        sx={{ width: 22, display: 'inline-flex', justifyContent: 'center', flex: 'none' }}
      >
        {node.loading && node.children.length === 0 ? (
          <CircularProgress size={12} />
        ) : expandable ? (
          node.expanded ? (
            <ExpandMore sx={{ fontSize: 18 }} />
          ) : (
            <ChevronRight sx={{ fontSize: 18 }} />
          )
        ) : null}
      </Box>
      <NodeClassIcon nodeClass={node.ref.nodeClass} />
      <Typography variant="body2" className="zenk-tree-name" sx={{ ml: 0.75, overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {node.ref.displayName}
      </Typography>
      {node.error && node.children.length === 0 && !node.expanded ? (
        <Typography variant="caption" color="error" sx={{ ml: 1, fontFamily: MONO }}>
          {node.error}
        </Typography>
      ) : null}
    </Box>
  );
}
