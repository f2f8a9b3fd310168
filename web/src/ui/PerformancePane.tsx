// The Performance pane as a full pane: a read load run against the connected server (nodes, clients, reads per
// request, requests in flight, duration), its live rate and latency, and the result when it ends.
import Close from '@mui/icons-material/Close';
import { Box, Button, IconButton, LinearProgress, TextField, Tooltip, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { LIMITS, rateBetween, readPerformanceStatistics, workloadParams, type PerformanceStatistics, type Workload } from '../lib/performance';
import { StatusText } from './StatusChip';
import { useServices, useSession } from './context';
import { MONO } from './theme';

const POLL_MS = 500;
const TREND_POINTS = 120;

const ms = (us: number) => (us / 1000).toFixed(us < 10_000 ? 2 : 1);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** A latency percentile: the run counts latencies in buckets about 3 % wide, so the figure is an upper bound.
 * Before any request was answered there is no latency to bound. */
function Percentile({ label, share, us, answered }: { label: string; share: string; us: number; answered: number }) {
  if (answered === 0)
    return (
      <Tooltip title="No request has been answered yet: no latency to show">
        <span>{label} —</span>
      </Tooltip>
    );
  return (
    <Tooltip title={`Upper bound: ${share} of the requests were answered within ${ms(us)} ms (latencies are counted in buckets about 3 % wide)`}>
      <span>
        {label} ≤ {ms(us)} ms
      </span>
    </Tooltip>
  );
}

function Trend({ points }: { points: number[] }) {
  const max = Math.max(1, ...points);
  const path = points.map((value, index) => `${index === 0 ? 'M' : 'L'}${((index / Math.max(1, points.length - 1)) * 300).toFixed(1)} ${(50 - (value / max) * 46).toFixed(1)}`).join(' ');
  return (
    <svg className="zenk-performance-trend" width="300" height="52" viewBox="0 0 300 52" role="img" aria-label="Requests per second">
      <Box component="rect" x="0" y="0" width="300" height="52" sx={{ fill: (t) => t.palette.zenk.stickyHead }} />
      {points.length > 1 ? <Box component="path" d={path} fill="none" strokeWidth="1.5" sx={{ stroke: (t) => t.palette.zenk.sparkline }} /> : null}
    </svg>
  );
}

export function PerformancePane({ onClose }: { onClose: () => void }) {
  const { client } = useServices();
  const session = useSession();
  const [form, setForm] = useState<Workload>({ nodeIds: 'i=2258', readsPerRequest: '10', clients: '4', outstandingPerClient: '4', durationSeconds: '10' });
  const [stats, setStats] = useState<PerformanceStatistics | null>(null);
  const [rate, setRate] = useState(0);
  const [trend, setTrend] = useState<number[]>([]);
  const [failure, setFailure] = useState<{ code: number; name: string; text?: string } | null>(null);
  const [watching, setWatching] = useState(true);
  const last = useRef<{ completed: number; at: number } | null>(null);

  // Statistics while a run may be going; one more read after it ended gives the result.
  useEffect(() => {
    if (!watching) return;
    let stopped = false;
    let timer = 0;
    const poll = async () => {
      const outcome = await client.operation('GetPerformanceStatistics');
      if (stopped) return;
      const next = outcome.status === 0 ? readPerformanceStatistics(outcome.result) : null;
      if (next) {
        const now = { completed: next.completed, at: performance.now() };
        if (last.current && next.running) {
          const r = rateBetween(last.current, now);
          setRate(r);
          setTrend((current) => [...current, r].slice(-TREND_POINTS));
        }
        last.current = now;
        setStats(next);
        if (!next.running) {
          setWatching(false);
          return;
        }
      }
      timer = window.setTimeout(() => void poll(), POLL_MS);
    };
    void poll();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [client, watching]);

  const checked = workloadParams(form);
  const running = stats?.running === true;
  const start = async () => {
    if (!checked.params) return;
    setFailure(null);
    const outcome = await client.command('startPerformance', checked.params);
    if (outcome.status !== 0) {
      setFailure({ code: outcome.status, name: outcome.statusName, text: session.connection === 'connected' ? 'The run did not start' : 'Connect to a server first' });
      return;
    }
    last.current = null;
    setTrend([]);
    setRate(0);
    setWatching(true);
  };
  const stop = async () => {
    const outcome = await client.command('stopPerformance');
    if (outcome.status !== 0) setFailure({ code: outcome.status, name: outcome.statusName });
  };
  const field = (key: keyof Workload, label: string, width = 150) => (
    <TextField
      label={label}
      value={form[key]}
      disabled={running}
      onChange={(event) => setForm({ ...form, [key]: event.target.value })}
      slotProps={{ htmlInput: { 'aria-label': label, style: { fontFamily: MONO } } }}
      sx={{ width }}
    />
  );
  const progress = stats && !stats.running && stats.completed > 0 ? 100 : stats && stats.durationSeconds > 0 ? Math.min(100, (stats.elapsedSeconds / stats.durationSeconds) * 100) : 0;
  const overall = stats && stats.elapsedSeconds > 0 ? stats.completed / stats.elapsedSeconds : 0;

  return (
    <Box className="zenk-performance-pane" sx={{ height: '100%', overflow: 'auto', p: 2, bgcolor: 'background.paper', display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="h6" sx={{ flex: 1 }}>
          Performance
        </Typography>
        <IconButton aria-label="Close Performance" onClick={onClose}>
          <Close />
        </IconButton>
      </Box>
      <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap', alignItems: 'flex-start' }}>
        <TextField
          label="Node ids to read (one per line)"
          multiline
          minRows={3}
          maxRows={8}
          value={form.nodeIds}
          disabled={running}
          onChange={(event) => setForm({ ...form, nodeIds: event.target.value })}
          slotProps={{ htmlInput: { 'aria-label': 'Node ids to read', style: { fontFamily: MONO, fontSize: 12 } } }}
          sx={{ width: 300 }}
        />
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', maxWidth: 420 }}>
          {field('clients', LIMITS.clients[2], 120)}
          {field('readsPerRequest', LIMITS.readsPerRequest[2], 140)}
          {field('outstandingPerClient', LIMITS.outstandingPerClient[2], 220)}
          {field('durationSeconds', LIMITS.durationSeconds[2], 120)}
        </Box>
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Button className="zenk-performance-start" variant="contained" disabled={running || !checked.params || session.connection !== 'connected'} onClick={() => void start()}>
          Start run
        </Button>
        <Button className="zenk-performance-stop" disabled={!running || stats?.stopping === true} onClick={() => void stop()}>
          Stop
        </Button>
        {checked.problem ? (
          <Typography variant="body2" color="error" className="zenk-performance-problem">
            {checked.problem}
          </Typography>
        ) : session.connection !== 'connected' ? (
          <Typography variant="body2" color="text.secondary">
            Connect to a server to run a load against it.
          </Typography>
        ) : null}
        {failure ? (
          <Typography variant="body2">
            <StatusText code={failure.code} name={failure.name} /> {failure.text}
          </Typography>
        ) : null}
      </Box>
      {stats ? (
        <Box className="zenk-performance-figures" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Typography variant="body2" sx={{ width: 90 }} className="zenk-performance-state">
              {stats.running ? (stats.stopping ? 'stopping' : 'running') : stats.completed > 0 ? 'finished' : 'idle'}
            </Typography>
            <LinearProgress variant="determinate" value={progress} sx={{ flex: 1, maxWidth: 400 }} />
            <Typography variant="caption" sx={{ fontFamily: MONO }}>
              {stats.elapsedSeconds.toFixed(1)} / {stats.durationSeconds.toFixed(0)} s
            </Typography>
          </Box>
          {stats.readsPerRequest > 0 ? (
            <Typography variant="body2" color="text.secondary" className="zenk-performance-request">
              A request is one Read service call: each request read {plural(stats.readsPerRequest, 'value', 'values')} from{' '}
              {plural(stats.nodeIds, 'node id', 'node ids')}, each value a node's Value attribute.
            </Typography>
          ) : null}
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(4, minmax(140px, max-content))', columnGap: 3, rowGap: 0.5, fontFamily: MONO, fontSize: 12 }}>
            <span className="zenk-performance-rate">
              {(stats.running ? rate : overall).toFixed(0)} requests/s
              {stats.readsPerRequest > 0 ? ` · ${((stats.running ? rate : overall) * stats.readsPerRequest).toFixed(0)} values/s` : ''}
            </span>
            <Percentile answered={stats.completed} label="p50" share="half" us={stats.latencyP50Us} />
            <Percentile answered={stats.completed} label="p90" share="90 %" us={stats.latencyP90Us} />
            <Percentile answered={stats.completed} label="p99" share="99 %" us={stats.latencyP99Us} />
            <span>{stats.completed} completed</span>
            <span>{stats.failedRequests} failed</span>
            <span>{stats.errors} errors</span>
            <span>{stats.outstanding} in flight</span>
            <span>
              {stats.connectedClients} / {stats.activeClients} sessions
            </span>
            <span>{(stats.bytes / 1_048_576).toFixed(1)} MiB</span>
            {stats.statusCode !== 0 ? (
              <span>
                <StatusText code={stats.statusCode} />
              </span>
            ) : null}
          </Box>
          <Trend points={trend} />
          {!stats.running && stats.completed > 0 ? (
            <Typography variant="body2" className="zenk-performance-result">
              Result: {stats.completed} requests in {stats.elapsedSeconds.toFixed(1)} s, {overall.toFixed(0)} requests/s
              {stats.readsPerRequest > 0 ? ` (${stats.readsPerRequest} values each)` : ''}, p99 ≤ {ms(stats.latencyP99Us)} ms
              {stats.failedRequests > 0 ? `, ${stats.failedRequests} failed` : ''}.
            </Typography>
          ) : null}
        </Box>
      ) : null}
    </Box>
  );
}
