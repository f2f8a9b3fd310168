// The performance pane's model: the run's statistics as GetPerformanceStatistics answers them, and the live rate.
import { isObject } from './messages';

export interface PerformanceStatistics {
  running: boolean;
  stopping: boolean;
  activeClients: number;
  connectedClients: number;
  completed: number;
  bytes: number;
  errors: number;
  outstanding: number;
  statusCode: number;
  durationSeconds: number;
  elapsedSeconds: number;
  failedRequests: number;
  /** Upper bounds of the latency percentiles (the bound of the histogram bucket that holds each). */
  latencyP50Us: number;
  latencyP90Us: number;
  latencyP99Us: number;
  /** What one request holds: its values, read from this many node ids in turn; 0 without a run. */
  readsPerRequest: number;
  nodeIds: number;
}

export function readPerformanceStatistics(value: unknown): PerformanceStatistics | null {
  if (!isObject(value) || typeof value.running !== 'boolean') return null;
  const n = (key: string) => (typeof value[key] === 'number' && Number.isFinite(value[key]) ? (value[key] as number) : 0);
  return {
    running: value.running,
    stopping: value.stopping === true,
    activeClients: n('activeClients'),
    connectedClients: n('connectedClients'),
    completed: n('completed'),
    bytes: n('bytes'),
    errors: n('errors'),
    outstanding: n('outstanding'),
    statusCode: n('statusCode'),
    durationSeconds: n('durationSeconds'),
    elapsedSeconds: n('elapsedSeconds'),
    failedRequests: n('failedRequests'),
    latencyP50Us: n('latencyP50Us'),
    latencyP90Us: n('latencyP90Us'),
    latencyP99Us: n('latencyP99Us'),
    readsPerRequest: n('readsPerRequest'),
    nodeIds: n('nodeIds'),
  };
}

/** Requests per second between two samples of the completed count; 0 when time did not advance. */
export function rateBetween(before: { completed: number; at: number }, after: { completed: number; at: number }): number {
  const seconds = (after.at - before.at) / 1000;
  return seconds > 0 && after.completed >= before.completed ? (after.completed - before.completed) / seconds : 0;
}

/** The run form as the user types it. */
export interface Workload {
  nodeIds: string;
  readsPerRequest: string;
  clients: string;
  outstandingPerClient: string;
  durationSeconds: string;
}

export const LIMITS: Record<Exclude<keyof Workload, 'nodeIds'>, [number, number, string]> = {
  readsPerRequest: [1, 1000, 'Reads per request'],
  clients: [1, 16, 'Sessions'],
  outstandingPerClient: [1, 10000, 'Requests in flight per session'],
  durationSeconds: [1, 86400, 'Duration (s)'],
};

/** The start parameters, or the first problem with the form. */
export function workloadParams(form: Workload): { params?: Record<string, unknown>; problem?: string } {
  const nodeIds = form.nodeIds.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
  if (nodeIds.length === 0) return { problem: 'Give at least one node id to read' };
  const params: Record<string, unknown> = { nodeIds };
  for (const [key, [min, max, label]] of Object.entries(LIMITS)) {
    const text = form[key as keyof Workload].trim();
    const value = /^\d+$/.test(text) ? Number(text) : Number.NaN;
    if (!(value >= min && value <= max)) return { problem: `${label} must be a whole number from ${min} to ${max}` };
    params[key] = value;
  }
  return { params };
}

