// The live table of data-change items: virtualised rows of plain elements that re-render once per frame in
// which values arrived, only for the rows on screen.
import { styled } from '@mui/material/styles';
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useRef, useSyncExternalStore, type KeyboardEvent, type MouseEvent } from 'react';
import type { LiveValues, Ring } from '../lib/live-values';
import { decodeSample, DEADBAND_NAMES, MODE_NAMES, type DeadbandType, type MonitoringMode } from '../lib/monitoring';
import { hexCode, severity, statusDescription } from '../lib/status-code';
import { localTimeText, localClockText } from '../lib/value-forms';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';

/** What a row shows of an item beside its live value. */
export interface LiveTableItem {
  handle: number;
  nodeId: string;
  displayName: string;
  samplingInterval: number;
  queueSize: number;
  deadbandType?: DeadbandType;
  deadbandValue?: number;
  monitoringMode: MonitoringMode;
  /** A failure of the item itself (create refused, change refused): shown in place of the value. */
  error: { code: number; name: string } | null;
  pending: boolean;
}

// Columns take their least width and share what the pane has beyond it by `grow`; the columns up to the trend
// fit the Monitoring tab of the default window (1180 px less the tree). A narrower pane scrolls the table
// sideways under a scroll bar that stays visible, the display name staying at the left; a cut text shows whole
// on hover.
const COLUMNS: { key: string; title: string; width: number; grow?: number; align?: 'right' }[] = [
  { key: 'name', title: 'Display name', width: 100, grow: 2 },
  { key: 'node', title: 'Node id', width: 110, grow: 2 },
  { key: 'value', title: 'Value', width: 90, grow: 2 },
  { key: 'type', title: 'Data type', width: 78, grow: 0.5 },
  { key: 'status', title: 'Status', width: 150, grow: 0.5 },
  { key: 'source', title: 'Source time', width: 100 },
  { key: 'server', title: 'Server time', width: 100 },
  { key: 'trend', title: 'Trend', width: 84 },
  { key: 'sampling', title: 'Sampling ms', width: 92, align: 'right' },
  { key: 'queue', title: 'Queue', width: 60, align: 'right' },
  { key: 'deadband', title: 'Deadband', width: 88 },
  { key: 'mode', title: 'Mode', width: 80 },
  { key: 'updates', title: 'Updates', width: 68, align: 'right' },
];
const TEMPLATE = COLUMNS.map((c) => (c.grow ? `minmax(${c.width}px, ${c.grow}fr)` : `${c.width}px`)).join(' ');
/** The table's least width: below it the table scrolls sideways. */
export const LEAST_WIDTH = COLUMNS.reduce((sum, c) => sum + c.width, 0);
const SPARK_WIDTH = 68;
const SCROLLBAR_SIZE = 10;
const SPARK_HEIGHT = 18;

function sparkPoints(ring: Ring): string {
  let min = Infinity;
  let max = -Infinity;
  ring.forEach((v) => {
    if (v < min) min = v;
    if (v > max) max = v;
  });
  const span = max - min || 1;
  const step = ring.size > 1 ? SPARK_WIDTH / (ring.values.length - 1) : 0;
  const offset = SPARK_WIDTH - step * (ring.size - 1);
  let points = '';
  ring.forEach((v, _t, i) => {
    points += `${(offset + i * step).toFixed(1)},${(SPARK_HEIGHT - 1 - ((v - min) / span) * (SPARK_HEIGHT - 2)).toFixed(1)} `;
  });
  return points;
}

/** The table's styles, made once for each theme: rows re-render every frame. */
const TableRoot = styled('div')(({ theme }) => {
  const c = theme.palette.zenk;
  return {
    height: '100%',
    overflow: 'auto',
    outline: 'none',
    fontSize: 12,
    '&:focus-visible': { boxShadow: `inset 0 0 0 2px ${c.focus}` },
    // A styled scroll bar is drawn always, not as an overlay that shows only while scrolling.
    '&::-webkit-scrollbar': { width: SCROLLBAR_SIZE, height: SCROLLBAR_SIZE },
    '&::-webkit-scrollbar-thumb': { backgroundColor: c.headLine, borderRadius: SCROLLBAR_SIZE / 2, border: `2px solid ${theme.palette.background.paper}` },
    '&::-webkit-scrollbar-track, &::-webkit-scrollbar-corner': { backgroundColor: theme.palette.background.paper },
    '& .zl-body': { position: 'relative', width: '100%', minWidth: LEAST_WIDTH },
    '& .zl-row': { display: 'grid', gridTemplateColumns: TEMPLATE, height: ROW_HEIGHT, alignItems: 'center', borderBottom: `1px solid ${c.rowLine}`, position: 'absolute', left: 0, right: 0, cursor: 'default' },
    '& .zl-row:hover': { backgroundColor: c.rowHover },
    '& .zl-row.zl-selected': { backgroundColor: c.selected },
    '& .zl-row > span': { padding: '0 8px', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
    // The display name stays in view while the table scrolls sideways; the row's tint is laid over its ground.
    '& .zl-row > span:first-of-type, & .zl-head > span:first-of-type': { position: 'sticky', left: 0, zIndex: 1, alignSelf: 'stretch' },
    '& .zl-row > span:first-of-type': { backgroundColor: theme.palette.background.paper, lineHeight: `${ROW_HEIGHT - 1}px` },
    '& .zl-row:hover > span:first-of-type': { backgroundImage: `linear-gradient(${c.rowHover}, ${c.rowHover})` },
    '& .zl-row.zl-selected > span:first-of-type': { backgroundImage: `linear-gradient(${c.selected}, ${c.selected})` },
    '& .zl-head > span:first-of-type': { backgroundColor: c.tableHead, lineHeight: `${HEADER_HEIGHT - 1}px` },
    '& .zl-mono': { fontFamily: MONO, fontSize: 11.5 },
    '& .zl-right': { textAlign: 'right' },
    '& .zl-muted': { color: c.mutedCell },
    '& .zl-good': { color: c.status.good },
    '& .zl-uncertain': { color: c.status.uncertain },
    '& .zl-bad': { color: c.status.bad },
    '& .zl-spark': { color: c.sparkline },
    '& .zl-head': { display: 'grid', gridTemplateColumns: TEMPLATE, height: HEADER_HEIGHT, alignItems: 'center', position: 'sticky', top: 0, zIndex: 2, backgroundColor: c.tableHead, borderBottom: `1px solid ${c.headLine}`, minWidth: LEAST_WIDTH, fontWeight: 600, color: c.tableHeadText },
    '& .zl-head > span': { padding: '0 8px', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', borderRight: `1px solid ${c.cellLine}` },
  };
});

interface LiveRowProps {
  item: LiveTableItem;
  live: LiveValues;
  /** Samples applied to the row so far: the row renders again only when it changes. */
  updates: number;
  selected: boolean;
  top: number;
  index: number;
  onClick: { current: (event: MouseEvent, index: number) => void };
}

/** One row; rows whose value did not change in a frame are not rendered again. */
const LiveRowView = memo(function LiveRowView({ item, live, selected, top, index, onClick }: LiveRowProps) {
  const row = live.rows.get(item.handle);
  const sample = row ? decodeSample(row.sample) : null;
  const status = item.error ? item.error.code : (sample?.status ?? 0);
  const statusName = item.error ? item.error.name : (sample?.statusName ?? '');
  // A pending item (created or re-created now) has no status yet: the last sample's would claim it is Good.
  const showStatus = item.error !== null || (sample !== null && !item.pending);
  const statusText = `${statusName} ${hexCode(status)}`;
  const deadband = item.deadbandType ? `${DEADBAND_NAMES[item.deadbandType]} ${item.deadbandValue ?? 0}${item.deadbandType === 2 ? ' %' : ''}` : item.deadbandType === 0 ? 'None' : '';
  return (
    <div
      role="row"
      data-item={item.handle}
      className={`zl-row zenk-monitored-item${selected ? ' zl-selected' : ''}`}
      style={{ top }}
      onClick={(event) => onClick.current(event, index)}
    >
      <span title={item.displayName}>{item.displayName}</span>
      <span className="zl-mono" title={item.nodeId}>{item.nodeId}</span>
      <span className="zl-mono zenk-item-value" title={sample?.text}>
        {item.pending ? '…' : (sample?.text ?? '')}
      </span>
      <span className="zl-muted" title={sample?.typeName}>{sample?.typeName ?? ''}</span>
      <span className={`zl-mono zenk-item-status zl-${severity(status)}`} title={showStatus ? `${statusText}\n${statusDescription(status)}` : ''}>
        {showStatus ? statusText : ''}
      </span>
      <span className="zl-mono zenk-item-source-time" title={sample?.sourceTimestamp && `${localTimeText(sample.sourceTimestamp)}\n${sample.sourceTimestamp}`}>
        {sample?.sourceTimestamp ? localClockText(sample.sourceTimestamp) : ''}
      </span>
      <span className="zl-mono zenk-item-server-time" title={sample?.serverTimestamp && `${localTimeText(sample.serverTimestamp)}\n${sample.serverTimestamp}`}>
        {sample?.serverTimestamp ? localClockText(sample.serverTimestamp) : ''}
      </span>
      <span>
        {row?.spark && row.spark.size > 1 ? (
          <svg className="zl-spark" width={SPARK_WIDTH} height={SPARK_HEIGHT} style={{ display: 'block' }}>
            <polyline points={sparkPoints(row.spark)} fill="none" stroke="currentColor" strokeWidth={1.2} />
          </svg>
        ) : null}
      </span>
      <span className="zl-mono zl-right">{item.samplingInterval}</span>
      <span className="zl-mono zl-right">{item.queueSize}</span>
      <span title={deadband}>{deadband}</span>
      <span title={MODE_NAMES[item.monitoringMode]}>{MODE_NAMES[item.monitoringMode]}</span>
      <span className="zl-mono zl-right">{row?.updates ?? 0}</span>
    </div>
  );
});

export interface LiveTableProps {
  items: readonly LiveTableItem[];
  live: LiveValues;
  selected: ReadonlySet<number>;
  onSelect(handles: Set<number>): void;
  /** Delete pressed on a selection. */
  onRemove?(handles: number[]): void;
}

export function LiveTable({ items, live, selected, onSelect, onRemove }: LiveTableProps) {
  useSyncExternalStore(live.subscribe, live.getFrame);
  const scrollRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<number | null>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
  });

  const clickRef = useRef<(event: MouseEvent, index: number) => void>(() => {});
  clickRef.current = (event, index) => click(event, index);
  const click = (event: MouseEvent, index: number) => {
    const handle = items[index].handle;
    if (event.shiftKey && anchor.current !== null) {
      const [from, to] = [Math.min(anchor.current, index), Math.max(anchor.current, index)];
      onSelect(new Set(items.slice(from, to + 1).map((item) => item.handle)));
      return;
    }
    anchor.current = index;
    if (event.ctrlKey || event.metaKey) {
      const next = new Set(selected);
      if (!next.delete(handle)) next.add(handle);
      onSelect(next);
    } else onSelect(new Set([handle]));
  };

  const keyDown = (event: KeyboardEvent) => {
    if (items.length === 0) return;
    if (event.key === 'Delete' && onRemove && selected.size > 0) {
      event.preventDefault();
      onRemove([...selected]);
      return;
    }
    const moves: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: 20, PageUp: -20 };
    let index: number | null = null;
    const current = anchor.current ?? -1;
    if (event.key in moves) index = Math.max(0, Math.min(items.length - 1, current + moves[event.key]));
    else if (event.key === 'Home') index = 0;
    else if (event.key === 'End') index = items.length - 1;
    else if (event.key === 'a' && event.ctrlKey) {
      event.preventDefault();
      onSelect(new Set(items.map((item) => item.handle)));
      return;
    }
    if (index === null) return;
    event.preventDefault();
    anchor.current = index;
    onSelect(new Set([items[index].handle]));
    virtualizer.scrollToIndex(index, { align: 'auto' });
  };

  return (
    <TableRoot
      ref={scrollRef}
      className="zenk-live-table"
      role="grid"
      aria-rowcount={items.length}
      tabIndex={0}
      onKeyDown={keyDown}
    >
      <div className="zl-head" role="row">
        {COLUMNS.map((column) => (
          <span key={column.key} role="columnheader" title={column.title} className={column.align === 'right' ? 'zl-right' : undefined}>
            {column.title}
          </span>
        ))}
      </div>
      <div className="zl-body" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((virtual) => {
          const item = items[virtual.index];
          return (
            <LiveRowView
              key={item.handle}
              item={item}
              live={live}
              updates={live.rows.get(item.handle)?.updates ?? 0}
              selected={selected.has(item.handle)}
              top={virtual.start}
              index={virtual.index}
              onClick={clickRef}
            />
          );
        })}
      </div>
    </TableRoot>
  );
}
