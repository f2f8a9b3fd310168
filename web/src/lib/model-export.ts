// The information-model export job as the page follows it: the command's parameters, the checked
// informationModelExport notifications, and the job's state from start to its one final outcome.
import { statusName } from './status-code';

export interface ExportOptions {
  includeInstances: boolean;
  includeInstanceValues: boolean;
  includeCompleteServer: boolean;
  includeAccessAttributes: boolean;
}

/** The options as the native export job defaults them. */
export const DEFAULT_EXPORT_OPTIONS: ExportOptions = {
  includeInstances: false,
  includeInstanceValues: true,
  includeCompleteServer: false,
  includeAccessAttributes: false,
};

export const STANDARD_NAMESPACE = 'http://opcfoundation.org/UA/';
export const INVALID_EXPORT_NOTIFICATION = 'The native bridge returned an invalid information model export';
const MAX_COUNTER = Number.MAX_SAFE_INTEGER;
const MAX_FILES = 1000;
const MAX_WARNINGS = 200;
const MAX_NAMESPACES = 65536;
export const STATUS_BAD_REQUEST_CANCELLED = 0x802c0000;

/** The parameters of exportInformationModel: every option is sent, as the command requires. */
export function exportParams(namespaces: readonly string[], options: ExportOptions): Record<string, unknown> {
  return { namespaces: [...namespaces], ...options };
}

export type ExportPhase = 'crawling' | 'writing' | 'finished' | 'cancelled' | 'failed';
const PHASES = new Set<ExportPhase>(['crawling', 'writing', 'finished', 'cancelled', 'failed']);

export interface ExportNotification {
  state: ExportPhase;
  nodesFound?: number;
  attributesRead?: number;
  attributesTotal?: number;
  status?: number;
  statusCodeName?: string;
  message?: string;
  directory?: string;
  files?: string[];
  nodeCount?: number;
  warningCount?: number;
  warnings?: string[];
  namespacesWithoutFiles?: NamespaceWithoutFile[];
}

/** A selected namespace that gave no file, and why. */
export interface NamespaceWithoutFile {
  namespaceUri: string;
  reason: string;
}

const isCounter = (value: unknown) => typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= MAX_COUNTER;
const isStringList = (value: unknown, max: number) => Array.isArray(value) && value.length <= max && value.every((v) => typeof v === 'string');
const isNamespaceList = (value: unknown) =>
  Array.isArray(value) &&
  value.length <= MAX_NAMESPACES &&
  value.every((v) => typeof v === 'object' && v !== null && typeof (v as NamespaceWithoutFile).namespaceUri === 'string' && typeof (v as NamespaceWithoutFile).reason === 'string');

/** Reads one notification item; null when it breaks the notification's form. */
export function readExportNotification(item: Record<string, unknown>): ExportNotification | null {
  if (typeof item.state !== 'string' || !PHASES.has(item.state as ExportPhase)) return null;
  for (const key of ['nodesFound', 'attributesRead', 'attributesTotal', 'nodeCount', 'warningCount'])
    if (key in item && !isCounter(item[key])) return null;
  if ('status' in item && !(isCounter(item.status) && (item.status as number) <= 0xffffffff)) return null;
  for (const key of ['statusCodeName', 'message', 'directory']) if (key in item && typeof item[key] !== 'string') return null;
  if ('files' in item && !isStringList(item.files, MAX_FILES)) return null;
  if ('warnings' in item && !isStringList(item.warnings, MAX_WARNINGS)) return null;
  if ('namespacesWithoutFiles' in item && !isNamespaceList(item.namespacesWithoutFiles)) return null;
  const notification: ExportNotification = { state: item.state as ExportPhase };
  for (const key of Object.keys(item) as (keyof ExportNotification)[]) if (key !== 'state' && key in item) (notification as unknown as Record<string, unknown>)[key] = item[key];
  return notification;
}

export type JobPhase = 'idle' | 'choosing' | ExportPhase;

export interface ExportJob {
  phase: JobPhase;
  nodesFound: number;
  attributesRead: number;
  attributesTotal: number;
  status: number;
  statusName: string;
  message: string;
  directory: string;
  files: string[];
  nodeCount: number;
  warningCount: number;
  warnings: string[];
  namespacesWithoutFiles: NamespaceWithoutFile[];
  cancelRequested: boolean;
}

export const IDLE_EXPORT: ExportJob = {
  phase: 'idle',
  nodesFound: 0,
  attributesRead: 0,
  attributesTotal: 0,
  status: 0,
  statusName: '',
  message: '',
  directory: '',
  files: [],
  nodeCount: 0,
  warningCount: 0,
  warnings: [],
  namespacesWithoutFiles: [],
  cancelRequested: false,
};

export type ExportEvent =
  | { kind: 'start' }
  | { kind: 'cancel' }
  | { kind: 'notification'; item: Record<string, unknown> }
  | { kind: 'answer'; status: number; statusName?: string };

/** Words for the refusals that come as the command's answer without any notification. */
const REFUSALS: Record<number, string> = {
  0x800f0000: 'Select at least one namespace.',
  0x808a0000: 'Connect to a server first.',
  0x80af0000: 'An export is already running in this window.',
  0x803d0000: 'This window cannot choose an output folder.',
  0x80ab0000: 'The export request was refused as invalid.',
};

export const isFinal = (phase: JobPhase) => phase === 'finished' || phase === 'cancelled' || phase === 'failed';

/** The job after one event; the final notification wins over the command's answer that follows it. */
export function reduceExport(job: ExportJob, event: ExportEvent): ExportJob {
  switch (event.kind) {
    case 'start':
      return { ...IDLE_EXPORT, phase: 'choosing' };
    case 'cancel':
      return isFinal(job.phase) || job.phase === 'idle' ? job : { ...job, cancelRequested: true };
    case 'notification': {
      const n = readExportNotification(event.item);
      if (!n) return { ...job, phase: 'failed', status: 0x80070000, statusName: 'BadDecodingError', message: INVALID_EXPORT_NOTIFICATION };
      if (n.state === 'crawling')
        return { ...job, phase: 'crawling', nodesFound: n.nodesFound ?? 0, attributesRead: n.attributesRead ?? 0, attributesTotal: n.attributesTotal ?? 0 };
      if (n.state === 'writing') return { ...job, phase: 'writing' };
      const status = n.status ?? (n.state === 'finished' ? 0 : n.state === 'cancelled' ? STATUS_BAD_REQUEST_CANCELLED : 0x80010000);
      return {
        ...job,
        phase: n.state,
        status,
        statusName: n.statusCodeName ?? statusName(status),
        message: n.message ?? '',
        directory: n.directory ?? '',
        files: n.files ?? [],
        nodeCount: n.nodeCount ?? 0,
        warningCount: n.warningCount ?? 0,
        warnings: n.warnings ?? [],
        namespacesWithoutFiles: n.namespacesWithoutFiles ?? [],
      };
    }
    case 'answer': {
      if (isFinal(job.phase) || job.phase === 'idle') return job;
      const name = event.statusName ?? statusName(event.status);
      if (event.status === 0) return { ...job, phase: 'finished', status: 0, statusName: name };
      const phase = event.status === STATUS_BAD_REQUEST_CANCELLED ? 'cancelled' : 'failed';
      return { ...job, phase, status: event.status, statusName: name, message: REFUSALS[event.status] ?? '' };
    }
  }
}

/** The share of the crawl done, 0 to 100; null while the total is not known. */
export function exportPercent(job: ExportJob): number | null {
  if (job.phase !== 'crawling' || job.attributesTotal === 0) return null;
  return Math.min(100, (100 * job.attributesRead) / job.attributesTotal);
}
