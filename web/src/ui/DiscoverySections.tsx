// The Discovery tab's slower calls: servers on the network and server registration, each with progress and
// a way to stop waiting.
import { Box, Button, Checkbox, FormControlLabel, LinearProgress, TextField, Typography } from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useRef, useState } from 'react';
import { failureOf } from '../lib/client';
import {
  emptyRegistration,
  networkQueryRequest,
  nextRecordId,
  readConfigurationResults,
  readNetworkAnswer,
  registrationProblems,
  registrationRequest,
  SERVER_TYPES,
  type NetworkAnswer,
  type NetworkServer,
  type RegistrationForm,
  type ServerType,
} from '../lib/discovery';
import { isGood, statusName } from '../lib/status-code';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { PagedDataGrid, pagerHeight } from './PagedDataGrid';

type Failure = { code: number; name: string; text?: string };

/**
 * One operation at a time with its progress. Cancel stops waiting at once: the page drops the late answer, and
 * the program ends the request at its own time-out.
 */
export function useCancellableOperation<T>() {
  const { client } = useServices();
  const [result, setResult] = useState<T | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const generation = useRef(0);
  const run = async (name: string, fields: Record<string, unknown>): Promise<boolean> => {
    const mine = ++generation.current;
    setBusy(name);
    setFailure(null);
    let good = false;
    try {
      const outcome = await client.operation<T>(name, fields);
      if (mine !== generation.current) return false;
      good = isGood(outcome.status);
      if (good) setResult(outcome.result ?? null);
      else {
        setResult(null);
        setFailure({ code: outcome.status, name: outcome.statusName, text: refusalText(name, outcome.statusName) });
      }
    } catch (error) {
      if (mine !== generation.current) return false;
      setFailure(failureOf(error));
    }
    setBusy(null);
    return good;
  };
  const cancel = () => {
    generation.current++;
    setBusy(null);
    const code = 0x802c0000;
    setFailure({ code, name: statusName(code), text: 'Stopped waiting for the answer.' });
  };
  return { result, failure, busy, run, cancel };
}

/** What a refusal means for the call, where a few words help. */
function refusalText(operation: string, name: string): string {
  if (name === 'BadServiceUnsupported') return `The server at this URL does not offer ${operation}.`;
  if (name === 'BadTimeout') return 'The server did not answer in time.';
  if (name === 'BadSecurityModeInsufficient') return `${operation} needs a secure channel that signs and encrypts.`;
  return '';
}

export function Progress({ busy, onCancel, url }: { busy: string | null; onCancel: () => void; url: string }) {
  if (!busy) return null;
  return (
    <Box className="zenk-discovery-progress" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <LinearProgress sx={{ width: 160 }} />
      <Typography variant="body2" color="text.secondary">
        {busy} at <span style={{ fontFamily: MONO }}>{url}</span>…
      </Typography>
      <Button size="small" color="warning" className="zenk-discovery-cancel" onClick={onCancel}>
        Cancel
      </Button>
    </Box>
  );
}

export const FailureLine = ({ failure, className }: { failure: Failure | null; className?: string }) =>
  failure ? (
    <Typography variant="body2" className={className}>
      <StatusText code={failure.code} name={failure.name} /> {failure.text}
    </Typography>
  ) : null;

const networkColumns: GridColDef<NetworkServer & { id: number }>[] = [
  { field: 'recordId', headerName: 'Record id', width: 100, type: 'number' },
  { field: 'serverName', headerName: 'Server name', width: 220 },
  { field: 'discoveryUrl', headerName: 'Discovery URL', flex: 1, minWidth: 220, cellClassName: 'zenk-mono' },
  {
    field: 'serverCapabilities',
    headerName: 'Capabilities',
    width: 200,
    valueGetter: (value: string[]) => value.join(', '),
  },
];

/** FindServersOnNetwork: the records a discovery server knows, page by page from a record id. */
export function NetworkServers({ url }: { url: string }) {
  const operation = useCancellableOperation<unknown>();
  const [query, setQuery] = useState({ startingRecordId: '0', maxRecordsToReturn: '0', capabilities: '' });
  const request = networkQueryRequest(url, query);
  const answer: NetworkAnswer | null = operation.result === null ? null : readNetworkAnswer(operation.result);
  const next = answer ? nextRecordId(answer.servers) : null;
  const find = (startingRecordId = query.startingRecordId) => {
    const fields = networkQueryRequest(url, { ...query, startingRecordId });
    if (fields.ok) {
      setQuery({ ...query, startingRecordId });
      void operation.run('FindServersOnNetwork', fields.request);
    }
  };
  return (
    <Box className="zenk-discovery-network" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography variant="subtitle2">Servers on the network</Typography>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
        <TextField
          label="First record id"
          size="small"
          value={query.startingRecordId}
          onChange={(e) => setQuery({ ...query, startingRecordId: e.target.value })}
          slotProps={{ htmlInput: { inputMode: 'numeric', style: { fontFamily: MONO, textAlign: 'right' } } }}
          sx={{ width: 130 }}
        />
        <TextField
          label="Records (0: all)"
          size="small"
          value={query.maxRecordsToReturn}
          onChange={(e) => setQuery({ ...query, maxRecordsToReturn: e.target.value })}
          slotProps={{ htmlInput: { inputMode: 'numeric', style: { fontFamily: MONO, textAlign: 'right' } } }}
          sx={{ width: 130 }}
        />
        <TextField
          label="Capabilities (all of)"
          size="small"
          placeholder="DA, HD"
          value={query.capabilities}
          onChange={(e) => setQuery({ ...query, capabilities: e.target.value })}
          sx={{ width: 200 }}
        />
        <Button variant="outlined" className="zenk-find-on-network" disabled={operation.busy !== null || !request.ok} onClick={() => find()}>
          Find servers on network
        </Button>
        {next !== null && answer && answer.servers.length > 0 ? (
          <Button disabled={operation.busy !== null} onClick={() => find(String(next))}>
            From record {next}
          </Button>
        ) : null}
      </Box>
      {!request.ok ? (
        <Typography variant="body2" color="error">
          {request.error}
        </Typography>
      ) : null}
      <Progress busy={operation.busy} onCancel={operation.cancel} url={url} />
      <FailureLine failure={operation.failure} className="zenk-network-outcome" />
      {answer ? (
        <>
          <Typography variant="body2" color="text.secondary" className="zenk-network-outcome">
            {answer.servers.length} record{answer.servers.length === 1 ? '' : 's'} · counter reset {answer.lastCounterResetTime || 'not given'}
          </Typography>
          {answer.servers.length > 0 ? (
            <Box sx={{ height: Math.min(8, answer.servers.length) * ROW_HEIGHT + HEADER_HEIGHT + pagerHeight(answer.servers.length) + 2, flex: 'none' }}>
              <PagedDataGrid
                rows={answer.servers.map((row, id) => ({ ...row, id }))}
                columns={networkColumns}
                rowHeight={ROW_HEIGHT}
                columnHeaderHeight={HEADER_HEIGHT}
                disableColumnMenu
                sx={{ fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
              />
            </Box>
          ) : null}
        </>
      ) : null}
    </Box>
  );
}

/** RegisterServer and RegisterServer2: a server's registration sent to the discovery server at the URL. */
export function Registration({ url }: { url: string }) {
  const operation = useCancellableOperation<unknown>();
  const [form, setForm] = useState<RegistrationForm>(emptyRegistration);
  // The URI registered: the form may be edited after the answer.
  const [sent, setSent] = useState<{ name: string; good: boolean; serverUri: string } | null>(null);
  const problems = registrationProblems(form, true);
  const field = (key: keyof RegistrationForm, label: string, extra: { width?: number; placeholder?: string; mono?: boolean } = {}) => (
    <TextField
      label={label}
      size="small"
      value={form[key] as string}
      placeholder={extra.placeholder}
      error={form[key] !== '' && Boolean(problems[key])}
      helperText={form[key] !== '' && problems[key] ? problems[key] : undefined}
      onChange={(e) => setForm({ ...form, [key]: e.target.value })}
      slotProps={{ htmlInput: { className: `zenk-registration-${key}`, style: extra.mono ? { fontFamily: MONO } : undefined } }}
      sx={{ width: extra.width, flex: extra.width ? 'none' : 1 }}
    />
  );
  const register = async (name: 'RegisterServer' | 'RegisterServer2') => {
    setSent(null);
    const serverUri = form.serverUri.trim();
    const good = await operation.run(name, registrationRequest(url, form, name === 'RegisterServer2'));
    setSent({ name, good, serverUri });
  };
  const required = ['serverUri', 'productUri', 'serverName', 'discoveryUrls'] as const;
  const ready = required.every((key) => !problems[key]) && !problems.mdnsServerName;
  const results = operation.result === null ? [] : readConfigurationResults(operation.result);
  return (
    <Box className="zenk-discovery-registration" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography variant="subtitle2">Register a server with the discovery server</Typography>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {field('serverUri', 'Server URI', { placeholder: 'urn:example:server', mono: true })}
        {field('productUri', 'Product URI', { placeholder: 'urn:example:product', mono: true })}
      </Box>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {field('serverName', 'Server name')}
        {field('locale', 'Locale', { width: 90 })}
        <TextField
          select
          size="small"
          label="Server type"
          value={form.serverType}
          onChange={(e) => setForm({ ...form, serverType: e.target.value as ServerType })}
          slotProps={{ select: { native: true } }}
          sx={{ width: 180 }}
        >
          {SERVER_TYPES.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </TextField>
        <FormControlLabel control={<Checkbox checked={form.isOnline} onChange={(e) => setForm({ ...form, isOnline: e.target.checked })} />} label="Online" />
      </Box>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {field('discoveryUrls', 'Discovery URLs', { placeholder: 'opc.tcp://host:4840, …', mono: true })}
        {field('gatewayServerUri', 'Gateway server URI', { mono: true })}
        {field('semaphoreFilePath', 'Semaphore file', { mono: true })}
      </Box>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {field('mdnsServerName', 'mDNS server name (RegisterServer2)')}
        {field('capabilities', 'Capabilities (RegisterServer2)', { placeholder: 'DA, HD' })}
      </Box>
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Button variant="outlined" className="zenk-register-server" disabled={!ready || operation.busy !== null} onClick={() => void register('RegisterServer')}>
          RegisterServer
        </Button>
        <Button variant="outlined" className="zenk-register-server2" disabled={!ready || operation.busy !== null} onClick={() => void register('RegisterServer2')}>
          RegisterServer2
        </Button>
      </Box>
      <Progress busy={operation.busy} onCancel={operation.cancel} url={url} />
      <FailureLine failure={operation.failure} className="zenk-registration-outcome" />
      {sent?.good ? (
        <Typography variant="body2" className="zenk-registration-outcome">
          <StatusText code={0} name="Good" /> {sent.name}: the discovery server registered {sent.serverUri}
          {results.length > 0 ? ` · mDNS configuration: ${results.map((code) => statusName(code)).join(', ')}` : ''}
        </Typography>
      ) : null}
    </Box>
  );
}
