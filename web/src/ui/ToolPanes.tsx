// The tools that open as tabs; each keeps its form while the user is on another tab.
import { Box, Button, Divider, TextField, Typography } from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useEffect, useState } from 'react';
import { groupedFingerprint } from '../lib/certificate';
import { failureOf } from '../lib/client';
import { isGood } from '../lib/status-code';
import { readVariant } from '../lib/value-forms';
import { useServices, useSession } from './context';
import { NetworkServers, Progress, Registration, useCancellableOperation } from './DiscoverySections';
import { ExportModelPane } from './ExportModelPane';
import { StatusText } from './StatusChip';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { ValueEditorPane } from './ValueEditorPane';
import { PagedDataGrid, pagerHeight } from './PagedDataGrid';

export type ToolName = 'Discovery' | 'Namespaces' | 'SecureChannel Info' | 'Session Info' | 'Value Editor' | 'Export Information Model';

type Failure = { code: number; name: string; text?: string };

function useOperation<T>() {
  const { client } = useServices();
  const [result, setResult] = useState<T | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (name: string, fields: Record<string, unknown>) => {
    setBusy(true);
    setFailure(null);
    try {
      const outcome = await client.operation<T>(name, fields);
      if (isGood(outcome.status)) setResult(outcome.result ?? null);
      else {
        setResult(null);
        setFailure({ code: outcome.status, name: outcome.statusName });
      }
    } catch (error) {
      setFailure(failureOf(error));
    }
    setBusy(false);
  };
  return { result, failure, busy, run };
}

const FailureLine = ({ failure }: { failure: Failure | null }) =>
  failure ? (
    <Typography variant="body2">
      <StatusText code={failure.code} name={failure.name} /> {failure.text}
    </Typography>
  ) : null;

interface EndpointRow {
  endpointUrl: string;
  messageSecurityMode: string;
  securityPolicyUri: string;
  securityLevel: number;
  userTokens?: { userIdentityType: string }[];
}

const endpointColumns: GridColDef<EndpointRow & { id: number }>[] = [
  { field: 'messageSecurityMode', headerName: 'Security mode', width: 140 },
  { field: 'securityPolicyUri', headerName: 'Policy', width: 200, valueGetter: (value: string) => value.split('#').pop() },
  { field: 'securityLevel', headerName: 'Level', width: 70, type: 'number' },
  {
    field: 'userTokens',
    headerName: 'Identities',
    width: 220,
    valueGetter: (value: EndpointRow['userTokens']) => (value ?? []).map((t) => t.userIdentityType).join(', '),
  },
  { field: 'endpointUrl', headerName: 'Endpoint URL', flex: 1, minWidth: 200, cellClassName: 'zenk-mono' },
];

interface ServerRow {
  applicationUri: string;
  applicationName: string;
  applicationType: string;
  discoveryUrls?: string[];
}

const serverColumns: GridColDef<ServerRow & { id: number }>[] = [
  { field: 'applicationName', headerName: 'Server', width: 220 },
  { field: 'applicationType', headerName: 'Type', width: 120 },
  { field: 'applicationUri', headerName: 'Application URI', flex: 1, minWidth: 200, cellClassName: 'zenk-mono' },
  {
    field: 'discoveryUrls',
    headerName: 'Discovery URLs',
    flex: 1,
    minWidth: 200,
    cellClassName: 'zenk-mono',
    valueGetter: (value: string[] | undefined) => (value ?? []).join(', '),
  },
];

function Discovery() {
  // The URL of the session's endpoint (the one connected, or the last one used) until the user types another.
  const { endpointUrl } = useSession();
  const [typedUrl, setUrl] = useState<string | null>(null);
  const url = typedUrl ?? endpointUrl;
  const endpoints = useCancellableOperation<unknown>();
  const servers = useCancellableOperation<unknown>();
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, height: '100%', overflow: 'auto' }} className="zenk-discovery">
      <Box sx={{ display: 'flex', gap: 1 }}>
        <TextField label="Discovery URL" value={url} onChange={(e) => setUrl(e.target.value)} sx={{ flex: 1, maxWidth: 520 }} slotProps={{ htmlInput: { style: { fontFamily: MONO } } }} />
        <Button variant="outlined" disabled={endpoints.busy !== null} onClick={() => void endpoints.run('GetEndpoints', { endpointUrl: url, localeIds: [], profileUris: [] })}>
          Get endpoints
        </Button>
        <Button variant="outlined" disabled={servers.busy !== null} onClick={() => void servers.run('FindServers', { endpointUrl: url, serverUris: [], localeIds: [] })}>
          Find servers
        </Button>
      </Box>
      <Progress busy={servers.busy} onCancel={servers.cancel} url={url} />
      <Progress busy={endpoints.busy} onCancel={endpoints.cancel} url={url} />
      <FailureLine failure={servers.failure} />
      {Array.isArray(servers.result) ? (
        <Box sx={{ height: Math.min(6, Math.max(1, servers.result.length)) * ROW_HEIGHT + HEADER_HEIGHT + pagerHeight(servers.result.length) + 2, flex: 'none' }}>
          <PagedDataGrid
            rows={(servers.result as ServerRow[]).map((row, id) => ({ ...row, id }))}
            columns={serverColumns}
            rowHeight={ROW_HEIGHT}
            columnHeaderHeight={HEADER_HEIGHT}
            disableColumnMenu
            sx={{ fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
          />
        </Box>
      ) : null}
      <FailureLine failure={endpoints.failure} />
      {Array.isArray(endpoints.result) ? (
        <Box sx={{ height: 360, flex: 'none' }}>
          <PagedDataGrid
            rows={(endpoints.result as EndpointRow[]).map((row, id) => ({ ...row, id }))}
            columns={endpointColumns}
            rowHeight={ROW_HEIGHT}
            columnHeaderHeight={HEADER_HEIGHT}
            disableColumnMenu
            sx={{ fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
          />
        </Box>
      ) : null}
      <Divider />
      <NetworkServers url={url} />
      <Divider />
      <Registration url={url} />
    </Box>
  );
}

function Namespaces() {
  const namespaces = useOperation<{ valueJson?: string }>();
  const { connection } = useSession();
  // Read when the pane opens and whenever the connection comes up.
  useEffect(() => {
    if (connection === 'connected') void namespaces.run('ReadTypedValue', { nodeId: 'ns=0;i=2255', attributeId: 13 });
  }, [connection]); // eslint-disable-line react-hooks/exhaustive-deps
  const variant = namespaces.result?.valueJson ? readVariant(JSON.parse(namespaces.result.valueJson)) : null;
  const uris = Array.isArray(variant?.value) ? (variant.value as string[]) : [];
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, height: '100%', overflow: 'auto' }} className="zenk-namespaces">
      <Box>
        <Button variant="outlined" disabled={namespaces.busy} onClick={() => void namespaces.run('ReadTypedValue', { nodeId: 'ns=0;i=2255', attributeId: 13 })}>
          Read the namespace array
        </Button>
      </Box>
      <FailureLine failure={namespaces.failure} />
      {uris.map((uri, index) => (
        <Typography key={index} variant="body2" sx={{ fontFamily: MONO }}>
          {index}: {uri}
        </Typography>
      ))}
    </Box>
  );
}

function ConnectionInfo({ part }: { part: 'secureChannel' | 'session' }) {
  const info = useOperation<Record<string, unknown>>();
  const session = useSession();
  // Read again at every change of the connection: after a failure the channel and session are closed, and the
  // pane must not keep showing the state of the last good connection.
  useEffect(() => {
    void info.run('GetConnectionInfo', {});
  }, [session.connection, session.lastStatus]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, height: '100%', overflow: 'auto' }}>
      <Box>
        <Button variant="outlined" disabled={info.busy} onClick={() => void info.run('GetConnectionInfo', {})}>
          Refresh
        </Button>
        <Typography component="span" variant="body2" sx={{ ml: 1 }} color="text.secondary">
          Connection {session.connection}
        </Typography>
      </Box>
      <FailureLine failure={info.failure} />
      {info.result ? <KeyValueTable value={info.result[part] ?? info.result} /> : null}
    </Box>
  );
}

/** Rows of "key: value", nested objects as dotted keys, arrays and leaves as text. */
export function flattenForTable(value: unknown, prefix = ''): [string, string][] {
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    return [[prefix || 'value', Array.isArray(value) ? value.map((v) => (typeof v === 'object' ? JSON.stringify(v) : String(v))).join(', ') : String(value)]];
  const rows: [string, string][] = [];
  for (const [key, child] of Object.entries(value)) rows.push(...flattenForTable(child, prefix ? `${prefix}.${key}` : key));
  return rows;
}

// Readable names of the connection information's members; a member not listed keeps its key.
const CONNECTION_LABELS: Record<string, string> = {
  state: 'State',
  observedAt: 'Observed at',
  endpointUrl: 'Endpoint URL',
  securityMode: 'Security mode',
  securityPolicyUri: 'Security policy',
  channelId: 'Channel id',
  tokenId: 'Token id',
  requestedLifetimeMs: 'Requested lifetime (ms)',
  revisedLifetimeMs: 'Revised lifetime (ms)',
  nextRenewalAt: 'Next renewal at',
  serverCertificate: 'Server certificate',
  'serverCertificate.subject': 'Server certificate subject',
  'serverCertificate.expiresAt': 'Server certificate expires at',
  'serverCertificate.thumbprint': 'Server certificate SHA-1',
  'serverCertificate.sha256': 'Server certificate SHA-256',
  'serverCertificate.keySizeBits': 'Server certificate key size (bits)',
  sessionId: 'Session id',
  sessionName: 'Session name',
  requestedTimeoutMs: 'Requested timeout (ms)',
  identityType: 'User identity',
  userTokenPolicyId: 'User token policy id',
  authenticationSecurityPolicyUri: 'User token security policy',
  'lastStatus.code': 'Last status code',
  'lastStatus.name': 'Last status',
  'configured.endpointUrl': 'Configured endpoint URL',
  'configured.securityMode': 'Configured security mode',
  'configured.securityPolicyUri': 'Configured security policy',
  'configured.identityType': 'Configured user identity',
};

/** The connection information as labelled rows; thumbprints are grouped as the PKI lists show them, so the two
 * can be compared, and the SHA-1 row names its algorithm in its label. */
export function connectionInfoRows(value: unknown): [string, string][] {
  return flattenForTable(value)
    .filter(([key]) => !key.endsWith('thumbprintAlgorithm'))
    .map(([key, text]) => {
      const fingerprint = key === 'serverCertificate.thumbprint' || key === 'serverCertificate.sha256';
      return [CONNECTION_LABELS[key] ?? key, text === 'null' ? '—' : fingerprint ? groupedFingerprint(text) : text];
    });
}

function KeyValueTable({ value }: { value: unknown }) {
  return (
    <Box component="table" sx={{ borderCollapse: 'collapse', fontSize: 13, '& td': { height: 28, px: 1, borderBottom: 1, borderColor: 'divider' } }}>
      <tbody>
        {connectionInfoRows(value).map(([key, text]) => (
          <tr key={key}>
            <td>{key}</td>
            <td style={{ fontFamily: MONO, overflowWrap: 'anywhere' }}>{text}</td>
          </tr>
        ))}
      </tbody>
    </Box>
  );
}

export function ToolPane({ tool }: { tool: ToolName }) {
  switch (tool) {
    case 'Discovery':
      return <Discovery />;
    case 'Namespaces':
      return <Namespaces />;
    case 'SecureChannel Info':
      return <ConnectionInfo part="secureChannel" />;
    case 'Session Info':
      return <ConnectionInfo part="session" />;
    case 'Value Editor':
      return <ValueEditorPane />;
    case 'Export Information Model':
      return <ExportModelPane />;
    default:
      return (
        <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
          <Typography>{tool} is not available in this build.</Typography>
        </Box>
      );
  }
}
