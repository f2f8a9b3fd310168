// History of the selected variable: time range with quick ranges, bounds, page size, reading on with the
// continuation point (one page or all of them, with progress and Stop), a virtualised table, a trend and CSV.
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import { Box, Button, Checkbox, FormControlLabel, LinearProgress, MenuItem, TextField, Tooltip, Typography, useTheme } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { NamespaceTable } from '../lib/namespace-table';
import type { ReferenceEntry } from '../lib/address-space';
import { readAttribute } from '../lib/address-space';
import {
  clockNote,
  defaultHistoryForm,
  formAt,
  historyCsv,
  HISTORY_CSV_ACTION,
  HISTORY_CSV_BASE_BYTES,
  historyCsvRowBytes,
  historyFormErrors,
  historyReadFields,
  historyReleaseFields,
  historyRows,
  jsonTextBytes,
  MAX_HISTORY_CSV_BYTES,
  QUICK_RANGES,
  quickRange,
  readHistoryPage,
  SERVER_CLOCK_NODE_ID,
  serverClockOffset,
  TrendSummary,
  type HistoryForm,
  type HistoryRow,
  type TimestampChoice,
} from '../lib/history';
import { windowAction } from '../lib/host';
import { hexCode, isGood, severity, statusDescription } from '../lib/status-code';
import { localTimeText } from '../lib/value-forms';
import { useServices, useSession } from './context';
import { StatusText } from './StatusChip';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT, zenkColours, type ZenkColours } from './theme';

type Failure = { code: number; name: string; text?: string };
const VARIABLE = 2;
const ATTRIBUTE = { historizing: 16, accessLevel: 17 };
const HISTORY_READ_BIT = 0x04;
const COLUMNS = [
  { key: 'index', title: '#', width: 56, align: 'right' as const },
  { key: 'source', title: 'Source timestamp', width: 180 },
  { key: 'server', title: 'Server timestamp', width: 180 },
  // The value takes the room the other columns leave; what does not fit shows in full on hover.
  { key: 'value', title: 'Value', width: 'minmax(140px, 1fr)', align: 'right' as const },
  { key: 'type', title: 'Data type', width: 80 },
  { key: 'status', title: 'Status', width: 220 },
];
const TEMPLATE = COLUMNS.map((c) => (typeof c.width === 'number' ? `${c.width}px` : c.width)).join(' ');
const TREND_HEIGHT = 150;
const TREND_MARGIN = { left: 64, right: 12, top: 8, bottom: 20 };

function drawTrend(c: HTMLCanvasElement, summary: TrendSummary, rowCount: number, colours: ZenkColours['history']): void {
  const ratio = window.devicePixelRatio || 1;
  const width = c.clientWidth;
  const height = c.clientHeight;
  if (width === 0) return;
  c.width = Math.round(width * ratio);
  c.height = Math.round(height * ratio);
  const g = c.getContext('2d');
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const plotWidth = width - TREND_MARGIN.left - TREND_MARGIN.right;
  const plotHeight = height - TREND_MARGIN.top - TREND_MARGIN.bottom;
  const trend = summary.columns(Math.max(1, Math.floor(plotWidth)));
  g.font = `11px ${MONO}`;
  g.fillStyle = colours.text;
  if (trend.columns.length === 0) {
    g.fillText(rowCount ? 'No numeric values to draw.' : 'Read a time range to see its trend.', TREND_MARGIN.left, height / 2);
    return;
  }
  const span = trend.max - trend.min || 1;
  const x = (t: number) => TREND_MARGIN.left + ((t - trend.from) / Math.max(1, trend.to - trend.from)) * plotWidth;
  const y = (v: number) => TREND_MARGIN.top + plotHeight - ((v - trend.min) / span) * plotHeight;
  g.strokeStyle = colours.grid;
  g.beginPath();
  for (const v of [trend.min, trend.min + span / 2, trend.max]) {
    g.moveTo(TREND_MARGIN.left, y(v));
    g.lineTo(width - TREND_MARGIN.right, y(v));
    g.fillText(Number(v.toPrecision(6)).toString(), 4, y(v) + 4);
  }
  g.stroke();
  g.fillText(localTimeText(new Date(trend.from).toISOString()), TREND_MARGIN.left, height - 4);
  const last = localTimeText(new Date(trend.to).toISOString());
  g.fillText(last, width - TREND_MARGIN.right - g.measureText(last).width, height - 4);
  g.strokeStyle = colours.line;
  g.beginPath();
  trend.columns.forEach((column, i) => {
    const px = x(column.time);
    if (i === 0) g.moveTo(px, y(column.min));
    else g.lineTo(px, y(column.min));
    g.lineTo(px, y(column.max));
  });
  g.stroke();
}

// The trend and the table render again only for new rows, not for the clock the form follows; the trend draws
// from the read's summary, which each page updates, so a drawing costs the same after the 500th page as after
// the first.
const Trend = memo(function Trend({ summary, count }: { summary: TrendSummary; count: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const colours = zenkColours(useTheme()).history;
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    // Drawn again when its size changes, which includes being shown after a change while hidden.
    const observer = new ResizeObserver(() => drawTrend(c, summary, count, colours));
    observer.observe(c);
    return () => observer.disconnect();
  }, [summary, count, colours]);
  return <canvas ref={canvas} className="zenk-history-trend" style={{ width: '100%', height: TREND_HEIGHT, display: 'block' }} />;
});

// `rows` grows in place while a read goes on; `count` says how many of them to show.
const HistoryTable = memo(function HistoryTable({ rows, count }: { rows: HistoryRow[]; count: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({ count, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 12 });
  const cell = { px: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
  return (
    <Box ref={scroller} className="zenk-history-table" sx={{ flex: 1, minHeight: 0, overflow: 'auto', border: 1, borderColor: 'divider', fontSize: 12 }}>
      <Box sx={{ display: 'grid', gridTemplateColumns: TEMPLATE, height: HEADER_HEIGHT, alignItems: 'center', position: 'sticky', top: 0, zIndex: 1, bgcolor: 'zenk.stickyHead', fontWeight: 600, borderBottom: 1, borderColor: 'divider' }}>
        {COLUMNS.map((c) => (
          <Box key={c.key} sx={{ ...cell, textAlign: c.align ?? 'left' }}>
            {c.title}
          </Box>
        ))}
      </Box>
      <Box style={{ height: virtualizer.getTotalSize() }} sx={{ position: 'relative' }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <Box
              key={row.id}
              className="zenk-history-row"
              // The offset goes in the element's style: as part of `sx` each offset would be a class and a rule
              // of its own, kept by the style cache for the page's lifetime.
              style={{ top: item.start }}
              sx={{ display: 'grid', gridTemplateColumns: TEMPLATE, height: ROW_HEIGHT, alignItems: 'center', position: 'absolute', left: 0, right: 0, borderBottom: 1, borderColor: 'zenk.historyRowLine' }}
            >
              <Box sx={{ ...cell, textAlign: 'right', fontFamily: MONO }}>{row.id + 1}</Box>
              <Box sx={{ ...cell, fontFamily: MONO }} title={row.sourceTimestamp}>
                {localTimeText(row.sourceTimestamp)}
              </Box>
              <Box sx={{ ...cell, fontFamily: MONO }} title={row.serverTimestamp}>
                {localTimeText(row.serverTimestamp)}
              </Box>
              <Box sx={{ ...cell, fontFamily: MONO, textAlign: Number.isNaN(row.number) ? 'left' : 'right' }} className="zenk-history-value" title={row.value}>
                {row.value}
              </Box>
              <Box sx={cell}>{row.typeName}</Box>
              <Box sx={{ ...cell, fontFamily: MONO, color: `zenk.status.${severity(row.status)}` }} title={statusDescription(row.status)}>
                {row.statusName} {hexCode(row.status)}
              </Box>
            </Box>
          );
        })}
      </Box>
    </Box>
  );
});

/** The pane follows the selected node only while it is shown, so hidden it sends nothing. */
/** `csvLimitBytes`: the largest CSV export message, the host's limit unless a caller lowers it. */
export function HistoryPane({
  node: selectedNode,
  visible,
  csvLimitBytes = MAX_HISTORY_CSV_BYTES,
}: {
  node: ReferenceEntry | null;
  visible: boolean;
  csvLimitBytes?: number;
}) {
  const { client } = useServices();
  const [node, setNode] = useState<ReferenceEntry | null>(null);
  useEffect(() => {
    if (visible) setNode(selectedNode);
  }, [visible, selectedNode]);
  const [form, setForm] = useState<HistoryForm>(() => defaultHistoryForm());
  // The ends that follow the clock show the time as it moves, each second while the pane is shown.
  const [now, setNow] = useState(() => Date.now());
  const follows = form.endIsNow || form.startBefore !== null;
  useEffect(() => {
    if (!visible || !follows) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [visible, follows]);
  const shown = formAt(form, now);
  // The read's rows, appended to in place page by page, with the trend summary and the CSV bytes they take;
  // `count` renders what they hold.
  const held = useRef<{ rows: HistoryRow[]; trend: TrendSummary; csvBytes: number }>({ rows: [], trend: new TrendSummary(), csvBytes: HISTORY_CSV_BASE_BYTES });
  const [count, setCount] = useState(0);
  const clearRows = () => {
    held.current = { rows: [], trend: new TrendSummary(), csvBytes: HISTORY_CSV_BASE_BYTES };
    setCount(0);
  };
  const rows = held.current.rows;
  const [continuation, setContinuation] = useState('');
  const [reading, setReading] = useState<'page' | 'all' | null>(null);
  const [pages, setPages] = useState(0);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [note, setNote] = useState('');
  // The connection was lost, or the user disconnected, while more values remained: the rest is not read yet.
  const [interrupted, setInterrupted] = useState<false | 'lost' | 'disconnected'>(false);
  // The read stopped because the view holds as many values as one CSV export takes.
  const [capped, setCapped] = useState(false);
  const [access, setAccess] = useState('');
  const [clock, setClock] = useState('');
  const stop = useRef(false);
  // The read these rows belong to: node and form as they were when it started.
  const readOf = useRef<{ nodeId: string; form: HistoryForm } | null>(null);
  // Bumped by a node change and by each new read: a read that finds it changed ends at once.
  const generation = useRef(0);
  const continuationRef = useRef('');
  // The server's namespace table, followed from session to session; another server's starts anew.
  const { namespaces, serverGeneration: tableServer } = useSession();
  const namespaceTable = useMemo(() => new NamespaceTable(), []);
  const tableFor = useRef(tableServer);
  continuationRef.current = continuation;
  const errors = historyFormErrors(shown);
  const nodeId = node && node.nodeClass === VARIABLE ? node.nodeId : '';

  const release = () => {
    const cp = continuationRef.current;
    const of = readOf.current;
    if (!cp || !of) return;
    continuationRef.current = '';
    setContinuation('');
    void client.operation('HistoryReadRaw', historyReleaseFields(of.nodeId, of.form, cp)).catch(() => undefined);
  };

  // A session whose table numbers the namespaces otherwise: the read's node id follows its URI, as the
  // selection does (before the node effect below sees the selection's new id).
  useEffect(() => {
    if (tableFor.current !== tableServer) {
      tableFor.current = tableServer;
      namespaceTable.reset();
    }
    const remap = namespaceTable.moved(namespaces);
    const of = readOf.current;
    if (!remap || !of) return;
    const mapped = remap(of.nodeId);
    if ('id' in mapped) readOf.current = { ...of, nodeId: mapped.id };
  }, [namespaces, tableServer, namespaceTable]);

  // A new node: the last read's continuation point goes back to the server, and the node says whether it
  // keeps history.
  useEffect(() => {
    // The same node under its id in a moved namespace table: the values read stay.
    if (nodeId && readOf.current?.nodeId === nodeId) return;
    ++generation.current;
    release();
    readOf.current = null;
    setReading(null);
    clearRows();
    setPages(0);
    setFailure(null);
    setNote('');
    setInterrupted(false);
    setCapped(false);
    setAccess('');
    if (!nodeId) return;
    let current = true;
    void Promise.all([
      client.operation<{ valueText?: string }>('Read', readAttribute(nodeId, ATTRIBUTE.historizing)),
      client.operation<{ valueText?: string }>('Read', readAttribute(nodeId, ATTRIBUTE.accessLevel)),
    ]).then(([historizing, level]) => {
      if (!current) return;
      // AccessLevel reads as its bit names ("CurrentRead | HistoryRead") or, without them, as a number.
      const levelText = isGood(level.status) ? (level.result?.valueText ?? '') : '';
      const bits = Number(levelText);
      const parts: string[] = [];
      const flag = isGood(historizing.status) ? historizing.result?.valueText : undefined;
      if (flag === 'true' || flag === 'false') parts.push(`Historizing ${flag}`);
      if (levelText) {
        const allows = Number.isInteger(bits) ? (bits & HISTORY_READ_BIT) !== 0 : /\bHistoryRead\b/.test(levelText);
        parts.push(allows ? 'AccessLevel allows HistoryRead' : 'AccessLevel does not allow HistoryRead: the server will likely refuse');
      }
      setAccess(parts.join(' · '));
    }, () => undefined);
    return () => {
      current = false;
    };
  }, [nodeId]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => release(), []); // eslint-disable-line react-hooks/exhaustive-deps

  // The connection's resources ended (the automatic retry, a new session): the values read stay, the server's
  // continuation point went with the old session. The user's Disconnect ends the read plainly; a session on
  // another server ends the old server's rows.
  const { resourcesGeneration, connection, serverGeneration } = useSession();
  const seen = useRef({ resourcesGeneration, serverGeneration });
  useEffect(() => {
    const before = seen.current;
    seen.current = { resourcesGeneration, serverGeneration };
    if (serverGeneration !== before.serverGeneration) {
      ++generation.current;
      continuationRef.current = '';
      readOf.current = null;
      setContinuation('');
      setReading(null);
      clearRows();
      setPages(0);
      setFailure(null);
      setNote('');
      setInterrupted(false);
      setCapped(false);
      return;
    }
    if (connection === 'disconnected') {
      if (!continuationRef.current && !reading) return;
      ++generation.current;
      continuationRef.current = '';
      setContinuation('');
      setReading(null);
      setInterrupted('disconnected');
      return;
    }
    if (before.resourcesGeneration === resourcesGeneration || !continuationRef.current) return;
    continuationRef.current = '';
    setContinuation('');
    setInterrupted('lost');
  }, [resourcesGeneration, connection, serverGeneration]); // eslint-disable-line react-hooks/exhaustive-deps

  // The server's clock beside ours, read with each node: a range that ends now is in our time.
  useEffect(() => {
    if (!nodeId) return;
    let current = true;
    const sentAt = Date.now();
    void client.operation<{ valueText?: string }>('Read', readAttribute(SERVER_CLOCK_NODE_ID, 13)).then(
      (answer) => {
        if (current) setClock(isGood(answer.status) ? clockNote(serverClockOffset(answer.result, sentAt, Date.now())) : '');
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [nodeId]); // eslint-disable-line react-hooks/exhaustive-deps

  /** Reads one page (on from the continuation point when `onward`), then more while `all` and not stopped. */
  const read = async (onward: boolean, all: boolean) => {
    if (!nodeId || Object.keys(errors).length > 0) return;
    if (!onward) {
      release();
      readOf.current = { nodeId, form: formAt(form) };
      clearRows();
      setPages(0);
    }
    const of = readOf.current;
    if (!of || of.nodeId !== nodeId) return;
    const mine = ++generation.current;
    stop.current = false;
    setReading(all ? 'all' : 'page');
    setFailure(null);
    setNote('');
    setInterrupted(false);
    setCapped(false);
    let cp = onward ? continuationRef.current : '';
    const into = held.current;
    try {
      for (;;) {
        const outcome = await client.operation('HistoryReadRaw', historyReadFields(of.nodeId, of.form, cp));
        if (generation.current !== mine) {
          // Another node or read took over: this read's point goes back, its values are not shown.
          const left = isGood(outcome.status) ? readHistoryPage(outcome.result).continuationPoint : '';
          if (left) void client.operation('HistoryReadRaw', historyReleaseFields(of.nodeId, of.form, left)).catch(() => undefined);
          return;
        }
        if (!isGood(outcome.status)) {
          // The server's point is spent with a failed read.
          continuationRef.current = '';
          setContinuation('');
          setFailure({ code: outcome.status, name: outcome.statusName });
          break;
        }
        const page = readHistoryPage(outcome.result);
        const pageRows = historyRows(page.values, into.rows.length, of.nodeId);
        // The view holds what one CSV export takes; the rest of the page and the range are left.
        let kept = 0;
        for (const row of pageRows) {
          const bytes = historyCsvRowBytes(row);
          if (into.csvBytes + bytes > csvLimitBytes) break;
          into.csvBytes += bytes;
          into.rows.push(row);
          ++kept;
        }
        into.trend.add(kept === pageRows.length ? pageRows : pageRows.slice(0, kept));
        cp = page.continuationPoint;
        setCount(into.rows.length);
        setPages((n) => n + 1);
        if (kept < pageRows.length) {
          continuationRef.current = cp;
          release();
          setCapped(true);
          break;
        }
        continuationRef.current = cp;
        setContinuation(cp);
        if (!cp || !all) break;
        if (stop.current) break;
        // One frame for the page between two reads, so the table and the trend stay responsive.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } catch (error) {
      if (generation.current !== mine) return;
      setFailure({ code: 0x80020000, name: 'BadInternalError', text: error instanceof Error ? error.message : String(error) });
    }
    setReading(null);
  };

  const exportCsv = () => {
    const action = `${HISTORY_CSV_ACTION}${historyCsv(rows)}`;
    // The view holds no more than fits; a refusal here would only follow a miscount.
    if (JSON.stringify({ channel: 'zenkWindow', message: '' }).length + jsonTextBytes(action) > csvLimitBytes) {
      setNote(`The CSV of ${rows.length.toLocaleString('en')} values is larger than the ${csvLimitBytes / 1_048_576} MiB one export takes; narrow the time range.`);
      return;
    }
    windowAction(action);
  };

  if (!node)
    return (
      <Box className="zenk-history-pane zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
        <Typography>Select a variable in the address space to read its history.</Typography>
      </Box>
    );
  if (!nodeId)
    return (
      <Box className="zenk-history-pane zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
        <Typography>{node.displayName} is not a variable; only variables keep a value history.</Typography>
      </Box>
    );

  const change = (next: Partial<HistoryForm>) => setForm({ ...form, ...next });
  const busy = reading !== null;
  return (
    <Box className="zenk-history-pane" sx={{ height: '100%', display: 'flex', flexDirection: 'column', gap: 1, p: 1.5, boxSizing: 'border-box' }}>
      <Box sx={{ display: 'flex', alignItems: 'baseline', gap: 1 }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
          History of {node.displayName}
        </Typography>
        <Typography variant="caption" sx={{ fontFamily: MONO }} color="text.secondary">
          {nodeId}
        </Typography>
        <Typography variant="caption" color="text.secondary" className="zenk-history-access">
          {access}
        </Typography>
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start', flexWrap: 'wrap' }}>
        <TextField label="Start" value={shown.start} onChange={(e) => change({ start: e.target.value, startBefore: null })} error={Boolean(errors.start)} helperText={errors.start ?? (form.startBefore !== null ? 'follows the clock' : ' ')} sx={{ width: 200 }} slotProps={{ htmlInput: { style: { fontFamily: MONO } } }} />
        <TextField label="End" value={shown.end} onChange={(e) => change({ end: e.target.value, endIsNow: false })} error={Boolean(errors.end)} helperText={errors.end ?? (form.endIsNow ? 'now' : ' ')} sx={{ width: 200 }} slotProps={{ htmlInput: { style: { fontFamily: MONO } } }} />
        <TextField label="Page size" value={form.pageSize} onChange={(e) => change({ pageSize: e.target.value })} error={Boolean(errors.pageSize)} helperText={errors.pageSize ?? ' '} sx={{ width: 100 }} />
        <TextField select label="Timestamps" value={form.timestamps} onChange={(e) => change({ timestamps: e.target.value as TimestampChoice })} sx={{ width: 120 }}>
          {['Both', 'Source', 'Server'].map((t) => (
            <MenuItem key={t} value={t}>
              {t}
            </MenuItem>
          ))}
        </TextField>
        <FormControlLabel control={<Checkbox checked={form.returnBounds} onChange={(e) => change({ returnBounds: e.target.checked })} />} label="Bounds" />
      </Box>
      <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center', flexWrap: 'wrap' }} className="zenk-history-quick">
        <Typography variant="body2" color="text.secondary" sx={{ mr: 0.5 }}>
          Last
        </Typography>
        {QUICK_RANGES.map((range) => (
          <Button key={range.label} size="small" variant="outlined" sx={{ minWidth: 0, height: 24 }} onClick={() => setForm(quickRange(form, range.ms))}>
            {range.label}
          </Button>
        ))}
        {clock && (
          <Typography variant="caption" color="warning.main" className="zenk-history-clock">
            {clock}
          </Typography>
        )}
        <Box sx={{ flex: 1 }} />
        <Button variant="contained" disabled={busy || Object.keys(errors).length > 0} onClick={() => void read(false, false)}>
          Read
        </Button>
        <Button disabled={busy || !continuation} onClick={() => void read(true, false)}>
          Next page
        </Button>
        <Button disabled={busy || !continuation} onClick={() => void read(true, true)}>
          Read all
        </Button>
        <Button disabled={reading !== 'all'} onClick={() => (stop.current = true)}>
          Stop
        </Button>
        <Tooltip title="Export CSV (ISO timestamps in UTC)">
          <span>
            <Button startIcon={<FileDownloadOutlined sx={{ fontSize: 16 }} />} disabled={count === 0} onClick={exportCsv}>
              CSV
            </Button>
          </span>
        </Tooltip>
      </Box>
      <Box sx={{ height: 4 }}>{busy ? <LinearProgress /> : null}</Box>
      <Typography variant="body2" className="zenk-history-summary">
        {count.toLocaleString('en')} values in {pages} {pages === 1 ? 'page' : 'pages'}
        {capped
          ? ` · stopped: the view holds as many values as one CSV export takes (${csvLimitBytes / 1_048_576} MiB); narrow the time range to see the rest`
          : continuation
            ? ' · more values remain (Next page or Read all)'
            : interrupted === 'disconnected'
              ? ' · disconnected before the rest of the range was read: Read again for it'
              : interrupted
              ? ' · the connection was lost before the rest of the range was read: Read again for it'
              : pages > 0
                ? ' · end of the range'
                : ''}
        {busy ? ' · reading…' : ''}
        {note ? ` · ${note}` : ''}
      </Typography>
      {failure ? (
        <Typography variant="body2" className="zenk-history-error">
          <StatusText code={failure.code} name={failure.name} /> {failure.text ?? 'The server did not return the history.'}
        </Typography>
      ) : null}
      <Box sx={{ border: 1, borderColor: 'divider', flex: 'none' }}>
        <Trend summary={held.current.trend} count={count} />
      </Box>
      <HistoryTable rows={rows} count={count} />
    </Box>
  );
}
