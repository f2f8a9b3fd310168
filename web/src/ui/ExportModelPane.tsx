// The Export Information Model tool: namespaces and options, the output folder from the window's folder
// dialog, progress with cancel, and the result (files, node count, warnings) with a way to the folder.
import FolderOpen from '@mui/icons-material/FolderOpen';
import { Box, Button, Checkbox, FormControlLabel, LinearProgress, Typography } from '@mui/material';
import { useCallback, useEffect, useReducer, useState } from 'react';
import {
  DEFAULT_EXPORT_OPTIONS,
  exportParams,
  exportPercent,
  IDLE_EXPORT,
  isFinal,
  reduceExport,
  STANDARD_NAMESPACE,
  type ExportOptions,
} from '../lib/model-export';
import { isGood } from '../lib/status-code';
import { readVariant } from '../lib/value-forms';
import { useServices, useSession } from './context';
import { StatusText } from './StatusChip';
import { MONO, ROW_HEIGHT } from './theme';

const NAMESPACE_ARRAY = 'ns=0;i=2255';
const VALUE_ATTRIBUTE = 13;

const OPTION_LABELS: [keyof ExportOptions, string, string][] = [
  ['includeInstances', 'Include instances', 'Objects, variables and methods as well as the types'],
  ['includeInstanceValues', 'Include instance values', 'The values of the exported instance variables'],
  ['includeCompleteServer', 'Include the complete Server object', 'Everything below the Server object, not only what the model needs'],
  ['includeAccessAttributes', 'Include access attributes', 'RolePermissions and AccessRestrictions of every node (access levels and write masks are always written)'],
];

export function ExportModelPane() {
  const { client } = useServices();
  const session = useSession();
  const [uris, setUris] = useState<string[]>([]);
  const [readError, setReadError] = useState<{ code: number; name: string } | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [options, setOptions] = useState<ExportOptions>(DEFAULT_EXPORT_OPTIONS);
  const [job, dispatch] = useReducer(reduceExport, IDLE_EXPORT);
  const [reveal, setReveal] = useState<{ code: number; name: string } | null>(null);
  const connected = session.connection === 'connected';

  const readNamespaces = useCallback(async () => {
    setReadError(null);
    try {
      const outcome = await client.operation<{ valueJson?: string }>('ReadTypedValue', { nodeId: NAMESPACE_ARRAY, attributeId: VALUE_ATTRIBUTE });
      if (!isGood(outcome.status)) return setReadError({ code: outcome.status, name: outcome.statusName });
      const variant = outcome.result?.valueJson ? readVariant(JSON.parse(outcome.result.valueJson)) : null;
      const list = Array.isArray(variant?.value) ? (variant.value as unknown[]).filter((u): u is string => typeof u === 'string') : [];
      setUris(list);
      // The server's own namespaces are selected; the standard one only on request.
      setSelected(new Set(list.filter((uri) => uri !== STANDARD_NAMESPACE)));
    } catch (error) {
      setReadError({ code: 0x80020000, name: error instanceof Error ? error.message : String(error) });
    }
  }, [client]);

  useEffect(() => {
    if (connected) void readNamespaces();
    else setUris([]);
  }, [connected, readNamespaces]);

  useEffect(() => client.on('informationModelExport', (item) => dispatch({ kind: 'notification', item })), [client]);

  const running = job.phase === 'choosing' || job.phase === 'crawling' || job.phase === 'writing';
  const start = async () => {
    dispatch({ kind: 'start' });
    setReveal(null);
    const chosen = uris.filter((uri) => selected.has(uri));
    try {
      const answer = await client.command('exportInformationModel', exportParams(chosen, options));
      dispatch({ kind: 'answer', status: answer.status, statusName: answer.statusName });
    } catch (error) {
      dispatch({ kind: 'notification', item: { type: 'informationModelExport', state: 'failed', status: 0x80020000, statusCodeName: 'BadInternalError', message: error instanceof Error ? error.message : String(error) } });
    }
  };
  const cancel = () => {
    dispatch({ kind: 'cancel' });
    void client.command('cancelInformationModelExport', {});
  };
  const showFolder = async () => {
    const answer = await client.command('revealInformationModelExport', { directory: job.directory });
    setReveal(isGood(answer.status) ? null : { code: answer.status, name: answer.statusName });
  };
  const toggle = (uri: string) =>
    setSelected((set) => {
      const next = new Set(set);
      if (next.has(uri)) next.delete(uri);
      else next.add(uri);
      return next;
    });
  const percent = exportPercent(job);

  return (
    <Box className="zenk-model-export" sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.25, height: '100%', overflow: 'auto', boxSizing: 'border-box' }}>
      <Typography variant="body2" color="text.secondary">
        Crawls the connected server and writes one NodeSet2 file for each selected namespace into a folder you choose.
      </Typography>
      <Box sx={{ display: 'flex', gap: 3, alignItems: 'flex-start', flexWrap: 'wrap' }}>
        <Box sx={{ minWidth: 400, flex: '1 1 400px', maxWidth: 760 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, height: 32 }}>
            <Typography sx={{ fontWeight: 600, fontSize: 13, flex: 1 }}>Namespaces</Typography>
            <Button disabled={running || uris.length === 0} onClick={() => setSelected(new Set(uris))}>
              All
            </Button>
            <Button disabled={running || selected.size === 0} onClick={() => setSelected(new Set())}>
              None
            </Button>
            <Button disabled={running || !connected} onClick={() => void readNamespaces()}>
              Reload
            </Button>
          </Box>
          {readError ? (
            <Typography variant="body2">
              Reading the namespace array failed: <StatusText code={readError.code} name={readError.name} />
            </Typography>
          ) : null}
          {!connected ? (
            <Typography variant="body2" color="text.secondary" sx={{ py: 1 }}>
              Connect to a server to choose its namespaces.
            </Typography>
          ) : null}
          <Box component="table" sx={{ width: '100%', borderCollapse: 'collapse', fontSize: 12, border: 1, borderColor: 'divider', '& td, & th': { height: ROW_HEIGHT, px: 1, borderBottom: 1, borderColor: 'divider', textAlign: 'left' } }}>
            <thead>
              <Box component="tr" sx={{ bgcolor: 'zenk.stickyHead', height: 32 }}>
                <th style={{ width: 36 }} />
                <th style={{ width: 44, textAlign: 'right' }}>Index</th>
                <th>Namespace URI</th>
              </Box>
            </thead>
            <tbody>
              {uris.map((uri, index) => (
                <tr key={uri} className="zenk-export-namespace" onClick={() => !running && toggle(uri)} style={{ cursor: running ? 'default' : 'pointer' }}>
                  <td>
                    <Checkbox size="small" checked={selected.has(uri)} disabled={running} sx={{ p: 0 }} slotProps={{ input: { 'aria-label': uri } }} onClick={(e) => e.stopPropagation()} onChange={() => toggle(uri)} />
                  </td>
                  <td style={{ textAlign: 'right', fontFamily: MONO }}>{index}</td>
                  <td style={{ fontFamily: MONO }}>{uri}</td>
                </tr>
              ))}
            </tbody>
          </Box>
        </Box>
        <Box sx={{ display: 'flex', flexDirection: 'column', flex: 'none', width: 290 }}>
          <Typography sx={{ fontWeight: 600, fontSize: 13, height: 32, lineHeight: '32px' }}>Options</Typography>
          {OPTION_LABELS.map(([key, label, hint]) => (
            <FormControlLabel
              title={hint}
              key={key}
              sx={{ height: ROW_HEIGHT, '& .MuiFormControlLabel-label': { fontSize: 13 } }}
              control={<Checkbox size="small" checked={options[key]} onChange={(e) => setOptions({ ...options, [key]: e.target.checked })} />}
              label={label}
              disabled={running || (key === 'includeInstanceValues' && !options.includeInstances)}
            />
          ))}
          <Box sx={{ display: 'flex', gap: 1, mt: 1.5 }}>
            <Button variant="contained" className="zenk-export-start" disabled={running || !connected || selected.size === 0} onClick={() => void start()}>
              Export…
            </Button>
            {running ? (
              <Button variant="outlined" color="warning" className="zenk-export-cancel" disabled={job.cancelRequested} onClick={cancel}>
                {job.cancelRequested ? 'Cancelling…' : 'Cancel'}
              </Button>
            ) : null}
          </Box>
        </Box>
      </Box>
      {job.phase !== 'idle' ? <ExportProgress job={job} percent={percent} onShowFolder={() => void showFolder()} reveal={reveal} /> : null}
    </Box>
  );
}

export function ExportProgress(props: { job: ReturnType<typeof reduceExport>; percent: number | null; onShowFolder: () => void; reveal: { code: number; name: string } | null }) {
  const { job, percent } = props;
  // Ended by the connection, not by a cancel: the message says what happened.
  const stopped = job.phase === 'cancelled' && !job.cancelRequested && job.message !== '';
  const headline: Record<typeof job.phase, string> = {
    idle: '',
    choosing: 'Choose the output folder in the dialog…',
    crawling: `Crawling the address space: ${job.nodesFound} nodes found, ${job.attributesRead} of ${job.attributesTotal} attributes read`,
    writing: 'Writing the NodeSet2 files…',
    finished: `Exported ${job.nodeCount} nodes in ${job.files.length} ${job.files.length === 1 ? 'file' : 'files'}`,
    cancelled: stopped ? 'Export stopped' : 'Export cancelled',
    failed: 'Export failed',
  };
  return (
    <Box className="zenk-export-job" data-state={job.phase} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1.25, maxWidth: 1080 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography className="zenk-export-state" sx={{ fontSize: 13, fontWeight: 600, color: job.phase === 'failed' ? 'error.main' : job.phase === 'finished' ? 'success.main' : 'text.primary' }}>
          {headline[job.phase]}
        </Typography>
        {isFinal(job.phase) && job.phase !== 'finished' && !stopped ? <StatusText code={job.status} name={job.statusName} /> : null}
      </Box>
      {!isFinal(job.phase) ? <LinearProgress variant={percent === null ? 'indeterminate' : 'determinate'} value={percent ?? 0} sx={{ mt: 1, height: 4 }} /> : null}
      {job.message ? (
        <Typography variant="body2" sx={{ mt: 0.5 }}>
          {job.message}
        </Typography>
      ) : null}
      {job.phase === 'finished' ? (
        <Box sx={{ mt: 1, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Typography variant="body2" sx={{ fontFamily: MONO }} className="zenk-export-directory">
              {job.directory}
            </Typography>
            <Button startIcon={<FolderOpen sx={{ fontSize: 16 }} />} className="zenk-export-reveal" onClick={props.onShowFolder}>
              Show in folder
            </Button>
            {props.reveal ? <StatusText code={props.reveal.code} name={props.reveal.name} /> : null}
          </Box>
          <Box component="ul" className="zenk-export-files" sx={{ m: 0, pl: 2.5, fontFamily: MONO, fontSize: 12 }}>
            {job.files.map((file) => (
              <li key={file}>{file}</li>
            ))}
          </Box>
          {job.namespacesWithoutFiles.length > 0 ? (
            <Box component="ul" className="zenk-export-without-files" sx={{ m: 0, pl: 2.5, fontSize: 12 }}>
              {job.namespacesWithoutFiles.map((n) => (
                <li key={n.namespaceUri}>
                  No file for <span style={{ fontFamily: MONO }}>{n.namespaceUri}</span>: {n.reason}
                </li>
              ))}
            </Box>
          ) : null}
          <Typography variant="body2" color={job.warningCount > 0 ? 'warning.main' : 'text.secondary'}>
            {job.warningCount === 0 ? 'No warnings.' : `${job.warningCount} warnings${job.warningCount > job.warnings.length ? ` (the first ${job.warnings.length} are shown)` : ''}:`}
          </Typography>
          {job.warnings.length > 0 ? (
            <Box className="zenk-export-warnings" sx={{ maxHeight: 220, overflow: 'auto', border: 1, borderColor: 'divider', fontFamily: MONO, fontSize: 11, px: 1, py: 0.5 }}>
              {job.warnings.map((warning, i) => (
                <Box key={i} sx={{ minHeight: 20, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }}>
                  {warning}
                </Box>
              ))}
            </Box>
          ) : null}
        </Box>
      ) : null}
    </Box>
  );
}
