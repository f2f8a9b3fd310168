// The AI/MCP pane as a full pane: the MCP server's status and URL, the access token, the access rights agents
// get (read, write, methods) and the audit log of their tool calls.
import Close from '@mui/icons-material/Close';
import ContentCopy from '@mui/icons-material/ContentCopy';
import DeleteOutline from '@mui/icons-material/DeleteOutlined';
import {
  Box,
  Button,
  Checkbox,
  FormControlLabel,
  IconButton,
  MenuItem,
  Select,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useEffect, useRef, useState } from 'react';
import { copyText } from '../lib/host';
import {
  ACCESS_KINDS,
  ACCESS_MODES,
  defaultMcpSettings,
  localMcpUrl,
  AUDIT_CAPACITY,
  mergeAuditLog,
  type AuditLog,
  readAuditEntry,
  readMcpState,
  settingsProblem,
  type AccessKind,
  type AccessMode,
  type AuditEntry,
  type McpSettings,
  type McpState,
} from '../lib/mcp';
import { StatusText } from './StatusChip';
import { useServices, useSession } from './context';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { PagedDataGrid } from './PagedDataGrid';

const KIND_LABELS: Record<AccessKind, string> = { read: 'Read', write: 'Write', methods: 'Methods' };

/** An audit entry's status: a refused or failed call never reads as Good, whatever code it carries. */
export function AuditStatus({ entry }: { entry: Pick<AuditEntry, 'outcome' | 'statusCode'> }) {
  if (entry.outcome === 'ok' || (entry.statusCode !== 0 && entry.outcome !== 'denied')) return <StatusText code={entry.statusCode} />;
  const text = entry.outcome === 'denied' ? 'Refused by policy' : 'Failed before a status';
  return (
    <Box component="span" className="zenk-status" sx={{ display: 'inline-flex', gap: 0.75, color: 'zenk.status.bad' }}>
      <span>{text}</span>
      {entry.statusCode !== 0 ? <StatusText code={entry.statusCode} /> : null}
    </Box>
  );
}

const auditColumns: GridColDef<AuditEntry>[] = [
  { field: 'timestamp', headerName: 'Time', width: 200, cellClassName: 'zenk-mono' },
  { field: 'tool', headerName: 'Tool', width: 160 },
  { field: 'nodeId', headerName: 'Node', flex: 1, minWidth: 160, cellClassName: 'zenk-mono' },
  { field: 'outcome', headerName: 'Outcome', width: 90 },
  { field: 'durationMs', headerName: 'ms', width: 70, type: 'number' },
  {
    field: 'statusCode',
    headerName: 'Status',
    flex: 1.5,
    minWidth: 340,
    renderCell: (params) => <AuditStatus entry={params.row} />,
  },
];

function AccessRuleEditor({
  kind,
  settings,
  disabled,
  onChange,
}: {
  kind: AccessKind;
  settings: McpSettings;
  disabled: boolean;
  onChange: (next: McpSettings) => void;
}) {
  const rule = settings.access[kind];
  const [nodeId, setNodeId] = useState('');
  const update = (mode: AccessMode, nodes = rule.nodes) => onChange({ ...settings, access: { ...settings.access, [kind]: { mode, nodes } } });
  return (
    <Box className="zenk-mcp-rule" data-kind={kind} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1, flex: 1, minWidth: 220 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          {KIND_LABELS[kind]}
        </Typography>
        <Select
          value={rule.mode}
          disabled={disabled}
          onChange={(event) => update(event.target.value as AccessMode)}
          inputProps={{ 'aria-label': `${KIND_LABELS[kind]} access` }}
          sx={{ height: 26, fontSize: 12, minWidth: 120 }}
        >
          {ACCESS_MODES.map((mode) => (
            <MenuItem key={mode} value={mode}>
              {mode}
            </MenuItem>
          ))}
        </Select>
      </Box>
      {rule.mode === 'whitelist' ? (
        <Box sx={{ mt: 0.5 }}>
          {rule.nodes.map((node, index) => (
            <Box key={`${node.nodeId}-${index}`} sx={{ display: 'flex', alignItems: 'center', gap: 0.5, height: 28 }}>
              <Typography sx={{ fontFamily: MONO, fontSize: 12, flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>{node.nodeId}</Typography>
              <FormControlLabel
                control={
                  <Checkbox
                    size="small"
                    checked={node.recursive}
                    disabled={disabled}
                    onChange={(event) => update('whitelist', rule.nodes.map((n, i) => (i === index ? { ...n, recursive: event.target.checked } : n)))}
                  />
                }
                label={<Typography variant="caption">with children</Typography>}
              />
              <IconButton size="small" aria-label={`Remove ${node.nodeId}`} disabled={disabled} onClick={() => update('whitelist', rule.nodes.filter((_, i) => i !== index))}>
                <DeleteOutline sx={{ fontSize: 16 }} />
              </IconButton>
            </Box>
          ))}
          <Box sx={{ display: 'flex', gap: 0.5, mt: 0.5 }}>
            <TextField
              placeholder="ns=2;s=Line1"
              value={nodeId}
              disabled={disabled}
              onChange={(event) => setNodeId(event.target.value)}
              slotProps={{ htmlInput: { 'aria-label': `${KIND_LABELS[kind]} node id`, style: { fontFamily: MONO, fontSize: 12 } } }}
              sx={{ flex: 1 }}
            />
            <Button
              disabled={disabled || nodeId.trim() === ''}
              onClick={() => {
                update('whitelist', [...rule.nodes, { nodeId: nodeId.trim(), recursive: true }]);
                setNodeId('');
              }}
            >
              Add
            </Button>
          </Box>
        </Box>
      ) : (
        <Typography variant="caption" color="text.secondary">
          {rule.mode === 'deny' ? 'Agents may not use this.' : 'Agents may use this on every node.'}
        </Typography>
      )}
    </Box>
  );
}

export function McpPane({ onClose }: { onClose: () => void }) {
  const { client } = useServices();
  const session = useSession();
  const [state, setState] = useState<McpState | null>(null);
  const [settings, setSettings] = useState<McpSettings>(defaultMcpSettings);
  const edited = useRef(false);
  const [audit, setAudit] = useState<AuditLog>({ entries: [], removed: 0 });
  const [failure, setFailure] = useState<{ code: number; name: string; text?: string } | null>(null);
  const [showToken, setShowToken] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const offState = client.on('mcpState', (item) => {
      const next = readMcpState(item);
      if (!next) return;
      setState(next);
      setSettings((current) => (edited.current ? current : { port: next.port, allowRemote: next.allowRemote, requireToken: next.requireToken, access: next.access }));
    });
    const offAccess = client.on('mcpAccess', (item) => {
      const entry = readAuditEntry(item);
      if (entry) setAudit((current) => mergeAuditLog(current, [entry]));
    });
    const offHistory = client.on('mcpHistory', (item) => {
      const entries = Array.isArray(item.entries) ? item.entries.map(readAuditEntry).filter((e): e is AuditEntry => e !== null) : [];
      setAudit((current) => mergeAuditLog(current, entries));
    });
    void client.command('getMcpState');
    return () => {
      offState();
      offAccess();
      offHistory();
    };
  }, [client]);

  const running = state?.running === true;
  const problem = settingsProblem(settings);
  const change = (next: McpSettings) => {
    edited.current = true;
    setSettings(next);
  };
  const run = async (command: 'startMcpServer' | 'stopMcpServer', params: Record<string, unknown> = {}) => {
    setBusy(true);
    setFailure(null);
    const outcome = await client.command(command, params);
    if (outcome.status !== 0) setFailure({ code: outcome.status, name: outcome.statusName, text: command === 'startMcpServer' ? 'The MCP server did not start' : 'The MCP server did not stop' });
    else edited.current = false;
    setBusy(false);
    return outcome.status === 0;
  };
  const start = () => run('startMcpServer', { ...settings });
  // A new token is made at every start: regenerating restarts the server with the same settings.
  const regenerate = async () => {
    if (await run('stopMcpServer')) await start();
  };
  const url = localMcpUrl(state?.running ? state.port : settings.port);

  return (
    <Box className="zenk-mcp-pane" sx={{ height: '100%', overflow: 'auto', p: 2, bgcolor: 'background.paper', display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="h6" sx={{ flex: 1 }}>
          AI/MCP
        </Typography>
        <IconButton aria-label="Close AI/MCP" onClick={onClose}>
          <Close />
        </IconButton>
      </Box>

      <Box className="zenk-mcp-status" sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 2 }}>
        <Typography variant="body2">
          Server status: <b className="zenk-mcp-running">{running ? 'running' : 'stopped'}</b>
        </Typography>
        <Typography variant="body2" sx={{ fontFamily: MONO }} className="zenk-mcp-url">
          {url}
        </Typography>
        <Tooltip title="Copy the URL">
          <IconButton size="small" aria-label="Copy the URL" onClick={() => copyText(url)}>
            <ContentCopy sx={{ fontSize: 16 }} />
          </IconButton>
        </Tooltip>
        <Typography variant="body2" color="text.secondary">
          {state?.requests ?? 0} requests · {state?.failures ?? 0} failed
        </Typography>
        {session.connection !== 'connected' ? (
          <Typography variant="body2" color="text.secondary">
            Agents get answers once the workbench is connected to a server.
          </Typography>
        ) : null}
      </Box>
      {(state?.remoteUrls ?? []).map((remote) => (
        <Typography key={remote} variant="body2" sx={{ fontFamily: MONO }}>
          {remote}
        </Typography>
      ))}
      {state?.error ? (
        <Typography variant="body2" color="error">
          {state.error}
        </Typography>
      ) : null}

      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, flexWrap: 'wrap' }}>
        <TextField
          label="Port"
          value={String(settings.port)}
          disabled={running}
          onChange={(event) => change({ ...settings, port: /^\d{1,5}$/.test(event.target.value) ? Number(event.target.value) : Number.NaN })}
          slotProps={{ htmlInput: { 'aria-label': 'MCP port', style: { fontFamily: MONO } } }}
          sx={{ width: 110 }}
        />
        <FormControlLabel
          control={<Checkbox size="small" checked={settings.allowRemote} disabled={running} onChange={(event) => change({ ...settings, allowRemote: event.target.checked })} />}
          label="Allow remote agents"
        />
        <FormControlLabel
          control={<Checkbox size="small" checked={settings.requireToken} disabled={running} onChange={(event) => change({ ...settings, requireToken: event.target.checked })} />}
          label="Require the access token"
        />
        <Button className="zenk-mcp-startstop" variant="contained" disabled={busy || (!running && problem !== '')} onClick={() => void (running ? run('stopMcpServer') : start())}>
          {running ? 'Stop MCP server' : 'Start MCP server'}
        </Button>
      </Box>
      {problem && !running ? (
        <Typography variant="body2" color="error" className="zenk-mcp-problem">
          {problem}
        </Typography>
      ) : null}
      {failure ? (
        <Typography variant="body2">
          <StatusText code={failure.code} name={failure.name} /> {failure.text}
        </Typography>
      ) : null}

      <Box className="zenk-mcp-token" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2">Access token</Typography>
        <Typography sx={{ fontFamily: MONO, fontSize: 12, flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {!state?.token ? (running ? 'not required' : '—') : showToken ? state.token : '•'.repeat(24)}
        </Typography>
        <Button disabled={!state?.token} onClick={() => setShowToken(!showToken)}>
          {showToken ? 'Hide' : 'Show'}
        </Button>
        <Button disabled={!state?.token} startIcon={<ContentCopy sx={{ fontSize: 14 }} />} onClick={() => state?.token && copyText(state.token)}>
          Copy
        </Button>
        <Button disabled={!running || busy || !settings.requireToken} onClick={() => void regenerate()}>
          Regenerate
        </Button>
      </Box>

      <Box className="zenk-mcp-access">
        <Typography variant="subtitle1" sx={{ fontWeight: 600, mb: 0.5 }}>
          Access rights
        </Typography>
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
          {ACCESS_KINDS.map((kind) => (
            <AccessRuleEditor key={kind} kind={kind} settings={settings} disabled={running} onChange={change} />
          ))}
        </Box>
        {running ? (
          <Typography variant="caption" color="text.secondary">
            Stop the server to change its settings and access rights.
          </Typography>
        ) : null}
      </Box>

      <Box className="zenk-mcp-audit" sx={{ flex: 1, minHeight: 220, display: 'flex', flexDirection: 'column' }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 600, mb: 0.5 }}>
          Audit log
        </Typography>
        <Box sx={{ flex: 1, minHeight: 180 }}>
          <PagedDataGrid
            follow
            bound={{ limit: AUDIT_CAPACITY, removed: audit.removed }}
            rows={audit.entries}
            columns={auditColumns}
            rowHeight={ROW_HEIGHT}
            columnHeaderHeight={HEADER_HEIGHT}
            disableColumnMenu
            disableRowSelectionOnClick
            sx={{ fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
          />
        </Box>
      </Box>
    </Box>
  );
}
