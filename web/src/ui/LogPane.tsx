// The log pane and the detached Log History view: filter by level and text, pause, clear, export CSV.
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import { Box, IconButton, MenuItem, Select, Tooltip, Typography } from '@mui/material';
import { styled } from '@mui/material/styles';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent } from 'react';
import { windowAction } from '../lib/host';
import { filterLog, logCsv, LOG_LEVELS, type LogEntry, type LogLevel } from '../lib/log';
import { useServices } from './context';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { PauseClearButtons } from './PauseClearButtons';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';

const COLUMNS: { key: keyof LogEntry; title: string; width: number }[] = [
  { key: 'timestamp', title: 'Time', width: 110 },
  { key: 'level', title: 'Level', width: 80 },
  { key: 'category', title: 'Category', width: 120 },
  { key: 'message', title: 'Message', width: 200 },
];
/** The narrowest a column can be dragged. */
const MIN_COLUMN_WIDTH = 50;

/** Fixed widths for all but the last column, which takes the rest (never less than its own width). */
const template = (widths: readonly number[]) =>
  widths.map((w, i) => (i === widths.length - 1 ? `minmax(${w}px, 1fr)` : `${w}px`)).join(' ');

/** The table's styles, made once for each theme: rows re-render with every entry. */
const TableRoot = styled('div')(({ theme }) => {
  const c = theme.palette.zenk;
  return {
    flex: 1,
    minHeight: 0,
    overflow: 'auto',
    fontSize: 12,
    '& .zl-row': { display: 'grid', height: ROW_HEIGHT, alignItems: 'center', borderBottom: `1px solid ${c.rowLine}`, position: 'absolute', left: 0, minWidth: '100%' },
    '& .zl-row:hover': { backgroundColor: c.rowHover },
    '& .zl-row > span': { padding: '0 10px', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
    '& .zenk-mono': { fontFamily: MONO },
    ...Object.fromEntries(LOG_LEVELS.map((level) => [`& .zl-${level}`, { color: c.log[level] }])),
    '& .zl-head': { display: 'grid', height: HEADER_HEIGHT, alignItems: 'center', position: 'sticky', top: 0, zIndex: 1, minWidth: '100%', backgroundColor: theme.palette.background.paper, boxShadow: `inset 0 -1px 0 ${c.logHeadLine}`, fontWeight: 500 },
    '& .zl-head > span': { position: 'relative', height: '100%', display: 'flex', alignItems: 'center', padding: '0 10px', overflow: 'hidden', whiteSpace: 'nowrap' },
    '& .zl-resize': { position: 'absolute', right: 0, top: 8, bottom: 8, width: 7, cursor: 'col-resize', borderRight: `1px solid ${c.logHeadLine}`, touchAction: 'none' },
    '& .zl-resize:hover': { borderRightColor: c.focus },
  };
});

export function LogPane({ title = 'Log' }: { title?: string }) {
  const { log } = useServices();
  const entries = useSyncExternalStore(
    (listener) => log.subscribe(listener),
    () => log.snapshot(),
  );
  const [minimumLevel, setMinimumLevel] = useState<LogLevel>('info');
  // The filter box keeps its own text; the table follows it as a deferred render, Export reads the box.
  const filterBox = useHeldText();
  const text = useDeferredValue(useHeldValue(filterBox, (t) => t));
  const [paused, setPaused] = useState<readonly LogEntry[] | null>(null);
  const shown = useMemo(
    () => filterLog(paused ?? entries, { minimumLevel, text }),
    [entries, paused, minimumLevel, text],
  );
  const [widths, setWidths] = useState(() => COLUMNS.map((c) => c.width));
  const columnsTemplate = template(widths);
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
  });
  // While not paused the newest entry stays in view.
  useEffect(() => {
    if (!paused && shown.length > 0) virtualizer.scrollToIndex(shown.length - 1, { align: 'end' });
  }, [virtualizer, paused, shown.length]);

  const startResize = (event: PointerEvent<HTMLElement>, column: number) => {
    event.preventDefault();
    const handle = event.currentTarget;
    handle.setPointerCapture(event.pointerId);
    const [x, from] = [event.clientX, widths[column]];
    const move = (e: globalThis.PointerEvent) =>
      setWidths((now) => now.map((w, i) => (i === column ? Math.max(MIN_COLUMN_WIDTH, Math.round(from + e.clientX - x)) : w)));
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  };

  return (
    <Box className="zenk-log-pane" sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.paper' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, height: 36, borderBottom: 1, borderColor: 'divider' }}>
        <Typography variant="subtitle2" sx={{ mr: 1 }}>
          {title}
        </Typography>
        <Select
          value={minimumLevel}
          onChange={(event) => setMinimumLevel(event.target.value as LogLevel)}
          inputProps={{ 'aria-label': 'Lowest level' }}
          sx={{ height: 26, fontSize: 12 }}
        >
          {LOG_LEVELS.map((level) => (
            <MenuItem key={level} value={level}>
              {level}
            </MenuItem>
          ))}
        </Select>
        <HeldTextField
          held={filterBox}
          placeholder="Filter"
          slotProps={{ htmlInput: { 'aria-label': 'Filter the log' } }}
          sx={{ width: 220, '& input': { py: '3px', fontSize: 12 } }}
        />
        <Box sx={{ flex: 1 }} />
        <Typography variant="caption" color="text.secondary">
          {shown.length} of {entries.length}
        </Typography>
        <PauseClearButtons
          paused={paused !== null}
          onTogglePause={() => setPaused(paused ? null : entries)}
          onClear={() => {
            log.clear();
            setPaused(null);
            windowAction('clear-log-history');
          }}
        />
        <Tooltip title="Export CSV">
          <IconButton size="small" onClick={() => windowAction(`export-log-csv:${logCsv(filterLog(paused ?? entries, { minimumLevel, text: filterBox.get() }))}`)}>
            <FileDownloadOutlined fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>
      <TableRoot ref={scrollRef} className="zenk-log-table" role="grid" aria-rowcount={shown.length}>
        <div className="zl-head" role="row" style={{ gridTemplateColumns: columnsTemplate }}>
          {COLUMNS.map((column, i) => (
            <span key={column.key} role="columnheader">
              {column.title}
              <span className="zl-resize" onPointerDown={(event) => startResize(event, i)} />
            </span>
          ))}
        </div>
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((virtual) => {
            const entry = shown[virtual.index];
            return (
              <div
                key={entry.id}
                role="row"
                className="zl-row zenk-log-entry"
                style={{ top: virtual.start, gridTemplateColumns: columnsTemplate }}
              >
                <span role="gridcell" className="zenk-mono" title={`${entry.date} ${entry.timestamp}`}>
                  {entry.timestamp}
                </span>
                <span role="gridcell" className={`zl-${entry.level}`}>
                  {entry.level}
                </span>
                <span role="gridcell">{entry.category}</span>
                <span role="gridcell" title={entry.message}>
                  {entry.message}
                </span>
              </div>
            );
          })}
        </div>
      </TableRoot>
    </Box>
  );
}

/** The detached window: the whole view is the log. */
export function LogHistoryView() {
  return <LogPane title="Log History" />;
}
