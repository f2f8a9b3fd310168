// The log pane and the detached Log History view: filter by level and text, pause, clear, export CSV.
import DeleteSweepOutlined from '@mui/icons-material/DeleteSweepOutlined';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import Pause from '@mui/icons-material/Pause';
import PlayArrow from '@mui/icons-material/PlayArrow';
import { Box, IconButton, MenuItem, Select, TextField, Tooltip, Typography } from '@mui/material';
import { DataGrid, useGridApiRef, type GridColDef } from '@mui/x-data-grid';
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { windowAction } from '../lib/host';
import { filterLog, logCsv, LOG_LEVELS, type LogEntry, type LogLevel } from '../lib/log';
import { useServices } from './context';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';

const levelColours: Record<LogLevel, string> = {
  trace: '#8a939e',
  debug: '#5b6470',
  info: '#1c1f23',
  warning: '#b26a00',
  error: '#c62828',
  fatal: '#8e0000',
};

const columns: GridColDef<LogEntry>[] = [
  { field: 'timestamp', headerName: 'Time', width: 110, cellClassName: 'zenk-mono' },
  {
    field: 'level',
    headerName: 'Level',
    width: 80,
    renderCell: (params) => <span style={{ color: levelColours[params.value as LogLevel] }}>{params.value}</span>,
  },
  { field: 'category', headerName: 'Category', width: 120 },
  { field: 'message', headerName: 'Message', flex: 1, minWidth: 200 },
];

export function LogPane({ title = 'Log' }: { title?: string }) {
  const { log } = useServices();
  const entries = useSyncExternalStore(
    (listener) => log.subscribe(listener),
    () => log.snapshot(),
  );
  const [minimumLevel, setMinimumLevel] = useState<LogLevel>('info');
  const [text, setText] = useState('');
  const [paused, setPaused] = useState<readonly LogEntry[] | null>(null);
  const shown = useMemo(
    () => filterLog(paused ?? entries, { minimumLevel, text }),
    [entries, paused, minimumLevel, text],
  );
  const apiRef = useGridApiRef();
  // While not paused the newest entry stays in view.
  useEffect(() => {
    if (!paused && shown.length > 0) apiRef.current?.scrollToIndexes({ rowIndex: shown.length - 1 });
  }, [apiRef, paused, shown.length]);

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
        <TextField
          placeholder="Filter"
          value={text}
          onChange={(event) => setText(event.target.value)}
          slotProps={{ htmlInput: { 'aria-label': 'Filter the log' } }}
          sx={{ width: 220, '& input': { py: '3px', fontSize: 12 } }}
        />
        <Box sx={{ flex: 1 }} />
        <Typography variant="caption" color="text.secondary">
          {shown.length} of {entries.length}
        </Typography>
        <Tooltip title={paused ? 'Resume' : 'Pause'}>
          <IconButton size="small" onClick={() => setPaused(paused ? null : entries)}>
            {paused ? <PlayArrow fontSize="small" /> : <Pause fontSize="small" />}
          </IconButton>
        </Tooltip>
        <Tooltip title="Clear">
          <IconButton
            size="small"
            onClick={() => {
              log.clear();
              setPaused(null);
              windowAction('clear-log-history');
            }}
          >
            <DeleteSweepOutlined fontSize="small" />
          </IconButton>
        </Tooltip>
        <Tooltip title="Export CSV">
          <IconButton size="small" onClick={() => windowAction(`export-log-csv:${logCsv(shown)}`)}>
            <FileDownloadOutlined fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <DataGrid
          apiRef={apiRef}
          rows={shown}
          columns={columns}
          rowHeight={ROW_HEIGHT}
          columnHeaderHeight={HEADER_HEIGHT}
          hideFooter
          disableColumnMenu
          disableRowSelectionOnClick
          sx={{ border: 0, fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
        />
      </Box>
    </Box>
  );
}

/** The detached window: the whole view is the log. */
export function LogHistoryView() {
  return <LogPane title="Log History" />;
}
