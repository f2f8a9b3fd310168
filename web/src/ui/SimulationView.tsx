// The Simulation Server window: the child server's settings, start and stop, its log, and the distillery
// process it runs (diagram, gauges, speed, manual control of the actuators) read through the window's own client.
import DeleteSweepOutlined from '@mui/icons-material/DeleteSweepOutlined';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import TuneOutlined from '@mui/icons-material/TuneOutlined';
import {
  Box,
  Button,
  Checkbox,
  FormControlLabel,
  IconButton,
  Menu,
  MenuItem,
  TextField,
  ToggleButton,
  Tooltip,
  Typography,
  useTheme,
} from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { windowAction } from '../lib/host';
import { filterLog, localLogTime, logCsv, LOG_LEVELS, type LogEntry, type LogLevel } from '../lib/log';
import {
  booleanJson,
  doubleJson,
  newLogLines,
  PROCESS_NODES,
  readingOf,
  readSimulationState,
  simulationLogEntry,
  SPEEDS,
  speedPosition,
  speedText,
  validPort,
  type ProcessName,
  type ProcessReadings,
  type SimulationState,
} from '../lib/simulation';
import { workspace } from '../lib/workspace';
import { useServices } from './context';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT, zenkColours } from './theme';
import { PagedDataGrid } from './PagedDataGrid';

const POLL_MS = 250;
const LOG_KEEP = 2_000;
const MIN_PANE = 90;

interface Settings {
  port: string;
  allowRemote: boolean;
  speedPosition: number;
}

const frameSx = {
  border: 1,
  borderColor: 'divider',
  borderRadius: 1,
  bgcolor: 'background.paper',
  display: 'flex',
  flexDirection: 'column',
  minWidth: 0,
} as const;

function FrameTitle({ children }: { children: string }) {
  return (
    <Typography variant="subtitle2" sx={{ px: 1, height: 26, lineHeight: '26px', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
      {children}
    </Typography>
  );
}

function Gauge({ label, value, max, unit }: { label: string; value: number | undefined; max: number; unit: string }) {
  const finite = typeof value === 'number' && Number.isFinite(value);
  const fraction = finite ? Math.max(0, Math.min(1, value / max)) : 0;
  const angle = Math.PI * (1 - fraction);
  const x = 40 + 30 * Math.cos(angle);
  const y = 40 - 30 * Math.sin(angle);
  const c = zenkColours(useTheme());
  return (
    <Box className="zenk-sim-gauge" data-value={finite ? String(value) : ''} sx={{ width: 86, textAlign: 'center', flex: 'none' }}>
      <svg width="80" height="46" viewBox="0 0 80 46" aria-hidden>
        <path d="M10 40 A30 30 0 0 1 70 40" fill="none" stroke={c.plant.track} strokeWidth="7" />
        {finite && fraction > 0 ? (
          <path d={`M10 40 A30 30 0 0 1 ${x.toFixed(2)} ${y.toFixed(2)}`} fill="none" stroke={c.sparkline} strokeWidth="7" />
        ) : null}
      </svg>
      <Typography sx={{ fontFamily: MONO, fontSize: 12, lineHeight: '14px' }}>{finite ? `${value.toFixed(1)} ${unit}` : '—'}</Typography>
      <Typography variant="caption" color="text.secondary" sx={{ lineHeight: '14px', display: 'block' }}>
        {label}
      </Typography>
    </Box>
  );
}

function ProcessDiagram({ readings }: { readings: ProcessReadings }) {
  const level = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.min(100, value)) : 0);
  const on = (value: unknown) => value === true;
  const kettle = level(readings.kettleLevel);
  const distillate = level(readings.distillateLevel);
  const { plant, status } = zenkColours(useTheme());
  const valve = (x: number, y: number, open: boolean, label: string) => (
    <g>
      <path d={`M${x - 7} ${y - 5} L${x + 7} ${y + 5} L${x + 7} ${y - 5} L${x - 7} ${y + 5} Z`} fill={open ? status.good : plant.off} />
      <text x={x} y={y - 8} fontSize="8" textAnchor="middle" fill={plant.label}>
        {label}
      </text>
    </g>
  );
  return (
    <svg className="zenk-sim-diagram" viewBox="0 0 260 120" width="100%" height="100%" preserveAspectRatio="xMidYMid meet" role="img" aria-label="Process diagram">
      <line x1="4" y1="30" x2="70" y2="30" stroke={plant.pipe} strokeWidth="3" />
      {valve(36, 30, on(readings.fillValve), 'Fill')}
      <rect x="70" y="14" width="60" height="76" rx="6" fill={plant.vessel} stroke={plant.label} strokeWidth="2" />
      <rect x="72" y={16 + 72 * (1 - kettle / 100)} width="56" height={72 * (kettle / 100)} fill="#c9a15b" opacity="0.8" />
      <text x="100" y="10" fontSize="8" textAnchor="middle" fill={plant.label}>
        Kettle
      </text>
      <rect x="80" y="94" width="40" height="6" rx="2" fill={on(readings.heater) ? status.bad : plant.off} />
      <text x="100" y="110" fontSize="8" textAnchor="middle" fill={plant.label}>
        Heater
      </text>
      <line x1="100" y1="100" x2="100" y2="100" />
      <path d="M130 24 L170 24 L170 40" fill="none" stroke={plant.pipe} strokeWidth="3" />
      <line x1="130" y1="82" x2="150" y2="82" stroke={plant.pipe} strokeWidth="3" />
      <line x1="150" y1="82" x2="150" y2="116" stroke={plant.pipe} strokeWidth="3" />
      {valve(150, 100, on(readings.drainValve), 'Drain')}
      <rect x="180" y="40" width="50" height="60" rx="4" fill={plant.vessel} stroke={plant.label} strokeWidth="2" />
      <rect x="182" y={42 + 56 * (1 - distillate / 100)} width="46" height={56 * (distillate / 100)} fill="#7fb2e5" opacity="0.85" />
      <path d="M170 40 L180 46" stroke={plant.pipe} strokeWidth="3" />
      <text x="205" y="34" fontSize="8" textAnchor="middle" fill={plant.label}>
        Distillate
      </text>
    </svg>
  );
}

const logColumns = (actions: ReactNode): GridColDef<LogEntry>[] => [
  // Local time as in the main log, the date in the cell's tooltip.
  {
    field: 'timestamp',
    headerName: 'Time',
    width: 116,
    cellClassName: 'zenk-mono',
    renderCell: (params) => <span title={`${params.row.date} ${params.row.timestamp}`}>{params.row.timestamp}</span>,
  },
  { field: 'level', headerName: 'Level', width: 64 },
  { field: 'category', headerName: 'Category', width: 90 },
  {
    field: 'message',
    headerName: 'Message',
    flex: 1,
    minWidth: 160,
    sortable: false,
    renderHeader: () => (
      <Box sx={{ display: 'flex', alignItems: 'center', width: '100%', gap: 0.5 }}>
        <Typography sx={{ fontWeight: 500, fontSize: 12, flex: 1 }}>Message</Typography>
        {actions}
      </Box>
    ),
  },
];

export function SimulationView() {
  const { client } = useServices();
  const [state, setState] = useState<SimulationState | null>(null);
  const [settings, setSettings] = useState<Settings>({ port: '4840', allowRemote: false, speedPosition: 0 });
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [clientState, setClientState] = useState('disconnected');
  const [readings, setReadings] = useState<ProcessReadings>({});
  const [failure, setFailure] = useState('');
  // The log lines kept (the newest LOG_KEEP) and how many older ones were removed for that.
  const [logs, setLogs] = useState<{ entries: LogEntry[]; removed: number }>({ entries: [], removed: 0 });
  const [minimumLevel, setMinimumLevel] = useState<LogLevel>('trace');
  const [levelMenu, setLevelMenu] = useState<HTMLElement | null>(null);
  const [readingsHeight, setReadingsHeight] = useState<number | null>(null);
  const lastLine = useRef(0);
  const pendingSpeed = useRef<number | null>(null);
  const connecting = useRef(false);
  const disconnecting = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const shared = useMemo(() => workspace('simulation'), []);

  const updateSettings = useCallback(
    (change: Partial<Settings>) =>
      setSettings((current) => {
        const next = { ...current, ...change };
        shared.publishState(next);
        return next;
      }),
    [shared],
  );

  // The supervisor's state and the settings kept across the window's life.
  useEffect(() => {
    const off = client.on('simulationState', (item) => {
      const next = readSimulationState(item);
      if (!next) return;
      setState(next);
      const lines = newLogLines(next, lastLine.current);
      if (lines.length > 0) {
        lastLine.current = lines[lines.length - 1].number;
        const now = localLogTime(new Date());
        const entries = lines.map((line) => simulationLogEntry(line.number, line.text, now.timestamp, now.date));
        setLogs((current) => {
          const all = current.entries.concat(entries);
          const removed = Math.max(0, all.length - LOG_KEEP);
          return { entries: removed ? all.slice(removed) : all, removed: current.removed + removed };
        });
      }
    });
    const offClient = client.on('clientState', (item) => {
      if (typeof item.state === 'string') setClientState(item.state);
    });
    const offState = shared.onState((saved) => {
      if (typeof saved !== 'object' || saved === null) return;
      const s = saved as Partial<Settings>;
      setSettings((current) => ({
        port: typeof s.port === 'string' ? s.port : current.port,
        allowRemote: typeof s.allowRemote === 'boolean' ? s.allowRemote : current.allowRemote,
        speedPosition: typeof s.speedPosition === 'number' && s.speedPosition >= 0 && s.speedPosition < SPEEDS.length ? s.speedPosition : current.speedPosition,
      }));
    });
    shared.requestState();
    void client.command('getSimulationState');
    return () => {
      off();
      offClient();
      offState();
    };
  }, [client, shared]);

  const write = useCallback(
    async (name: ProcessName, dataTypeId: string, valueJson: string) => {
      const outcome = await client.operation('WriteTypedValue', { nodeId: PROCESS_NODES[name], attributeId: 13, dataTypeId, valueJson });
      setFailure(outcome.status === 0 ? '' : `Writing ${name} failed: ${outcome.statusName}`);
    },
    [client],
  );

  // The window's client follows the server: it connects once the server runs (the session retries on its
  // own after a failed attempt) and disconnects when the server stops.
  const status = state?.status ?? 'stopped';
  const runningPort = state?.port;
  const connected = clientState === 'connected';
  useEffect(() => {
    const idle = clientState === 'disconnected' || clientState === 'error';
    if (status === 'running' && idle && !connecting.current && runningPort) {
      connecting.current = true;
      void (async () => {
        const endpointUrl = `opc.tcp://127.0.0.1:${runningPort}`;
        const configured = await client.command('setClientConfiguration', { jsonConfig: JSON.stringify({ endpointUrl }) });
        const outcome = configured.status === 0 ? await client.command('connect') : configured;
        connecting.current = false;
        setFailure(outcome.status === 0 ? '' : `Connecting to ${endpointUrl} failed: ${outcome.statusName}`);
      })();
    } else if (status !== 'running' && status !== 'starting' && !idle && !disconnecting.current) {
      disconnecting.current = true;
      setReadings({});
      void client.command('disconnect').finally(() => (disconnecting.current = false));
    }
  }, [status, clientState, runningPort, client]);

  // A speed chosen while the server was starting is written once the client is connected.
  useEffect(() => {
    if (!connected || pendingSpeed.current === null) return;
    const speed = pendingSpeed.current;
    pendingSpeed.current = null;
    void write('speed', 'i=11', doubleJson(speed));
  }, [connected, write]);
  useEffect(() => {
    if (!connected) setReadings({});
  }, [connected]);

  // Readings while connected: one Read per process variable, a new round once the last one answered.
  useEffect(() => {
    if (!connected) return;
    let stopped = false;
    let timer = 0;
    const round = async () => {
      const names = Object.keys(PROCESS_NODES) as ProcessName[];
      const answers = await Promise.all(
        names.map((name) =>
          client.operation<{ valueText?: string }>('Read', { maxAge: 0, timestampsToReturn: 3, nodeToRead: { nodeId: PROCESS_NODES[name], attributeId: 13 } }),
        ),
      );
      if (stopped) return;
      const next: ProcessReadings = {};
      answers.forEach((answer, index) => {
        const value = answer.status === 0 ? readingOf(answer.result?.valueText) : undefined;
        if (value !== undefined) next[names[index]] = value;
      });
      setReadings(next);
      timer = window.setTimeout(() => void round(), POLL_MS);
    };
    void round();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [connected, client]);

  const port = validPort(settings.port);
  const busy = status === 'starting' || status === 'stopping';
  // A server that runs (or is on its way up or down) is at its own URL; else the URL is where Start would put it,
  // at the port of the settings, whatever port the last run had.
  const active = busy || status === 'running';
  const shownUrl = active && state?.endpointUrl ? state.endpointUrl : `opc.tcp://localhost:${settings.port}`;
  const startStop = async () => {
    if (status === 'running' || status === 'starting') {
      await client.command('stopSimulationServer');
      return;
    }
    if (port === null) return setFailure('The port must be a number from 1024 to 65535');
    setFailure('');
    const outcome = await client.command('startSimulationServer', { port, allowRemote: settings.allowRemote, speed: SPEEDS[settings.speedPosition] });
    if (outcome.status !== 0) setFailure(`Starting the server failed: ${outcome.statusName}`);
  };

  const serverSpeed = typeof readings.speed === 'number' ? readings.speed : undefined;
  const shownPosition = connected && serverSpeed !== undefined && pendingSpeed.current === null ? speedPosition(serverSpeed) : settings.speedPosition;
  const setSpeedPosition = (position: number) => {
    updateSettings({ speedPosition: position });
    const speed = SPEEDS[position];
    if (connected) {
      setReadings((current) => ({ ...current, speed }));
      void write('speed', 'i=11', doubleJson(speed));
    } else pendingSpeed.current = speed;
  };

  const manual = readings.manualControl === true;
  const actuators: [ProcessName, string][] = [
    ['fillValve', 'Fill valve'],
    ['heater', 'Heater'],
    ['drainValve', 'Drain valve'],
  ];

  // The divider between the readings and the log: dragging moves it, both panes keep a minimum height.
  const dragDivider = (event: ReactPointerEvent<HTMLDivElement>) => {
    const box = root.current?.getBoundingClientRect();
    if (!box) return;
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    const move = (e: PointerEvent) => {
      const height = Math.max(MIN_PANE, Math.min(box.height - MIN_PANE, e.clientY - box.top));
      setReadingsHeight(height);
    };
    const up = () => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', up);
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', up);
  };

  const shownLogs = useMemo(() => filterLog(logs.entries, { minimumLevel, text: '' }), [logs, minimumLevel]);
  const logActions = (
    <>
      <Tooltip title="Log settings">
        <IconButton size="small" aria-label="Log settings" onClick={(event) => setLevelMenu(event.currentTarget)}>
          <TuneOutlined sx={{ fontSize: 16 }} />
        </IconButton>
      </Tooltip>
      <Tooltip title="Export CSV">
        <IconButton size="small" aria-label="Export CSV" onClick={() => windowAction(`export-log-csv:${logCsv(shownLogs)}`)}>
          <FileDownloadOutlined sx={{ fontSize: 16 }} />
        </IconButton>
      </Tooltip>
      <Tooltip title="Clear">
        <IconButton size="small" aria-label="Clear" onClick={() => setLogs({ entries: [], removed: 0 })}>
          <DeleteSweepOutlined sx={{ fontSize: 16 }} />
        </IconButton>
      </Tooltip>
    </>
  );

  const row = (name: string, label: string, content: ReactNode) => (
    <Box className="zenk-sim-row" data-row={name} sx={{ display: 'flex', alignItems: 'center', gap: 1, minHeight: 30 }}>
      <Typography variant="caption" color="text.secondary" sx={{ width: 62, flex: 'none' }}>
        {label}
      </Typography>
      {content}
    </Box>
  );

  return (
    <Box ref={root} className="zenk-simulation" sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.default', minHeight: 0 }}>
      <Box
        className="zenk-sim-readings"
        sx={{ display: 'flex', gap: 1, p: 1, overflow: 'auto', minHeight: MIN_PANE, ...(readingsHeight === null ? { flex: '1 1 60%' } : { height: readingsHeight, flex: 'none' }) }}
      >
        <Box className="zenk-sim-server" sx={{ ...frameSx, width: 230, flex: 'none' }}>
          <FrameTitle>Simulation Server</FrameTitle>
          <Box sx={{ p: 1, display: 'flex', flexDirection: 'column', gap: 0.75 }}>
            <Typography variant="body2" className="zenk-sim-status">
              Status: <b>{status}</b>
            </Typography>
            <Typography sx={{ fontFamily: MONO, fontSize: 11, wordBreak: 'break-all' }} className="zenk-sim-endpoint">
              {shownUrl}
            </Typography>
            {(active ? (state?.remoteUrls ?? []) : []).map((url) => (
              <Typography key={url} sx={{ fontFamily: MONO, fontSize: 11, wordBreak: 'break-all' }}>
                {url}
              </Typography>
            ))}
            <Box sx={{ display: 'flex', gap: 0.5 }}>
              <Button
                className="zenk-sim-startstop"
                variant="contained"
                disabled={busy && status !== 'starting'}
                color={status === 'running' || status === 'starting' ? 'inherit' : 'primary'}
                onClick={() => void startStop()}
                sx={{ flex: 1 }}
              >
                {status === 'running' || status === 'starting' ? 'Stop server' : 'Start server'}
              </Button>
              <Button className="zenk-sim-settings-button" variant="outlined" aria-expanded={settingsOpen} onClick={() => setSettingsOpen(!settingsOpen)}>
                Settings
              </Button>
            </Box>
            {settingsOpen ? (
              <Box className="zenk-sim-settings" sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, pt: 0.5 }}>
                <TextField
                  label="Port"
                  value={settings.port}
                  disabled={status !== 'stopped' && status !== 'failed'}
                  error={port === null}
                  helperText={port === null ? '1024 to 65535' : ' '}
                  onChange={(event) => updateSettings({ port: event.target.value.trim() })}
                  slotProps={{ htmlInput: { 'aria-label': 'Port', inputMode: 'numeric', style: { fontFamily: MONO } } }}
                />
                <FormControlLabel
                  control={
                    <Checkbox
                      size="small"
                      checked={settings.allowRemote}
                      disabled={status !== 'stopped' && status !== 'failed'}
                      onChange={(event) => updateSettings({ allowRemote: event.target.checked })}
                    />
                  }
                  label={<Typography variant="body2">Allow remote connections</Typography>}
                />
              </Box>
            ) : null}
            {state?.error || failure ? (
              <Typography variant="body2" color="error" className="zenk-sim-error">
                {failure || state?.error}
              </Typography>
            ) : null}
          </Box>
        </Box>
        <Box className="zenk-sim-process" sx={{ ...frameSx, flex: 1 }}>
          <FrameTitle>Process Simulation</FrameTitle>
          <Box sx={{ display: 'flex', gap: 1, p: 1, minHeight: 0, flex: 1 }}>
            <Box className="zenk-sim-controls" sx={{ display: 'flex', flexDirection: 'column', flex: 'none', width: 280 }}>
              {row(
                'speed',
                'Speed',
                <>
                  <input
                    className="zenk-sim-speed-slider"
                    type="range"
                    min={0}
                    max={SPEEDS.length - 1}
                    step={1}
                    value={shownPosition}
                    aria-label="Simulation speed"
                    onChange={(event) => setSpeedPosition(Number(event.target.value))}
                    style={{ width: 110 }}
                  />
                  <Typography className="zenk-sim-speed-value" sx={{ fontFamily: MONO, fontSize: 12, width: 40 }}>
                    {speedText(connected && serverSpeed !== undefined ? serverSpeed : SPEEDS[settings.speedPosition])}
                  </Typography>
                </>,
              )}
              {row(
                'mode',
                'Mode',
                <Button
                  className="zenk-sim-mode"
                  variant={manual ? 'contained' : 'outlined'}
                  disabled={!connected}
                  onClick={() => void write('manualControl', 'i=1', booleanJson(!manual))}
                >
                  {manual ? 'Automatic Control' : 'Manual Control'}
                </Button>,
              )}
              {row(
                'actuators',
                'Actuators',
                <Box sx={{ display: 'flex', gap: 0.5 }}>
                  {actuators.map(([name, label]) => (
                    <ToggleButton
                      key={name}
                      className="zenk-sim-actuator"
                      value={name}
                      size="small"
                      selected={readings[name] === true}
                      disabled={!connected || !manual}
                      onChange={() => void write(name, 'i=1', booleanJson(readings[name] !== true))}
                      sx={{ height: 26, px: 0.75, fontSize: 11, textTransform: 'none', whiteSpace: 'nowrap' }}
                    >
                      {label}
                    </ToggleButton>
                  ))}
                </Box>,
              )}
              <Typography variant="body2" className="zenk-sim-state" sx={{ mt: 0.5 }}>
                {typeof readings.state === 'string' ? `${readings.state} · cycle ${readings.cycle ?? 0}` : connected ? 'Reading…' : 'Not connected'}
              </Typography>
              <Typography variant="body2" className="zenk-sim-setpoint" sx={{ fontFamily: MONO, fontSize: 12 }}>
                {typeof readings.setpoint === 'number' ? `Setpoint ${readings.setpoint.toFixed(1)} °C` : 'Setpoint —'}
              </Typography>
            </Box>
            <Box sx={{ display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0 }}>
              <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
                <Gauge label="Kettle level" value={readings.kettleLevel as number | undefined} max={100} unit="%" />
                <Gauge label="Temperature" value={readings.temperature as number | undefined} max={120} unit="°C" />
                <Gauge label="Distillate" value={readings.distillateLevel as number | undefined} max={100} unit="%" />
              </Box>
              <Box sx={{ flex: 1, minHeight: 60 }}>
                <ProcessDiagram readings={readings} />
              </Box>
            </Box>
          </Box>
        </Box>
      </Box>
      <Box
        className="zenk-sim-divider"
        role="separator"
        aria-orientation="horizontal"
        onPointerDown={dragDivider}
        sx={{ height: 6, flex: 'none', cursor: 'row-resize', bgcolor: 'divider', '&:hover': { bgcolor: 'primary.light' } }}
      />
      <Box className="zenk-sim-log" sx={{ flex: '1 1 40%', minHeight: MIN_PANE, bgcolor: 'background.paper' }}>
        <PagedDataGrid
          follow
          bound={{ limit: LOG_KEEP, removed: logs.removed }}
          rows={shownLogs}
          columns={logColumns(logActions)}
          rowHeight={ROW_HEIGHT}
          columnHeaderHeight={HEADER_HEIGHT}
          disableColumnMenu
          disableRowSelectionOnClick
          sx={{ border: 0, fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
        />
        <Menu anchorEl={levelMenu} open={levelMenu !== null} onClose={() => setLevelMenu(null)} className="zenk-sim-log-menu">
          {LOG_LEVELS.map((level) => (
            <MenuItem
              key={level}
              selected={level === minimumLevel}
              onClick={() => {
                setMinimumLevel(level);
                setLevelMenu(null);
              }}
            >
              {level} and above
            </MenuItem>
          ))}
        </Menu>
      </Box>
    </Box>
  );
}
