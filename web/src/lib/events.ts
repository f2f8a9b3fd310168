// The Events pane's logic: the event item request, the received events (bounded, with the dropped count), the
// text of event field values, and the Event History workspace messages between the main window and the view.
import { readVariant, formatScalar, localTimeText } from './value-forms';

export const SERVER_OBJECT = 'i=2253';
export const BASE_EVENT_TYPE = 'i=2041';
export const DEFAULT_FIELDS = ['/Time', '/Severity', '/SourceName', '/Message', '/EventType'];
/** Events the pane keeps; older ones leave first. */
export const MAX_EVENTS = 10000;
/** Events one Event History state message carries at most. */
export const MAX_HISTORY_BATCH = 2000;
export const MAX_SEVERITY = 1000;

export interface EventItemSettings {
  notifier: string;
  eventType: string;
  minimumSeverity: number;
  fieldPaths: string[];
  queueSize: number;
}

export const defaultEventSettings = (): EventItemSettings => ({
  notifier: SERVER_OBJECT,
  eventType: BASE_EVENT_TYPE,
  minimumSeverity: 0,
  fieldPaths: [...DEFAULT_FIELDS],
  queueSize: 1000,
});

/** The fields of CreateEventMonitoredItem (and Modify): the assembled filter; the condition as a ContentFilter. */
export function eventItemRequest(
  subscription: number,
  monitoredItem: number,
  settings: EventItemSettings,
  whereFilterJson: string,
): Record<string, unknown> {
  const request: Record<string, unknown> = {
    subscription,
    monitoredItem,
    nodeId: settings.notifier,
    filterJson: '{}',
    fieldPaths: settings.fieldPaths,
    eventType: settings.eventType || BASE_EVENT_TYPE,
    minimumSeverity: settings.minimumSeverity,
    whereClause: '',
    queueSize: settings.queueSize,
    discardOldest: true,
  };
  if (whereFilterJson) request.whereFilterJson = whereFilterJson;
  return request;
}

/** The subscription the pane creates for its item. */
export const eventSubscriptionRequest = (subscription: number): Record<string, unknown> => ({
  subscription,
  requestedPublishingInterval: 250,
  requestedLifetimeCount: 2400,
  requestedMaxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  publishingEnabled: true,
  priority: 0,
});

/** An event item as the pane last created it: what a reconnect re-creates. */
export interface SavedEventItem {
  settings: EventItemSettings;
  whereFilterJson: string;
  /** Disabled, Sampling or Reporting: a paused item comes back paused. */
  mode: 0 | 1 | 2;
}

/** A resourceLost status that means the connection ended (the server's own end of an item carries none). */
export const isConnectionLoss = (status: unknown): boolean => typeof status === 'number' && status !== 0;

/** Where the condition's own elements start in the assembled where clause (OfType first, then the severity). */
export const whereElementOffset = (minimumSeverity: number): number => (minimumSeverity > 0 ? 4 : 2);

/**
 * The Where elements the server refused: indexes into the condition's own elements, from the filter result's
 * WhereClauseResult (element results of the assembled clause, condition shifted by 2 or 4).
 */
export function refusedWhereElements(filterResult: unknown, minimumSeverity: number): { index: number; status: number }[] {
  const where = (filterResult as { WhereClauseResult?: { ElementResults?: unknown } } | null)?.WhereClauseResult;
  const results = Array.isArray(where?.ElementResults) ? where.ElementResults : [];
  const offset = whereElementOffset(minimumSeverity);
  const refused: { index: number; status: number }[] = [];
  results.forEach((raw, i) => {
    const status = statusOf((raw as { StatusCode?: unknown } | null)?.StatusCode);
    if (i >= offset && status !== 0) refused.push({ index: i - offset, status });
  });
  return refused;
}

function statusOf(value: unknown): number {
  if (typeof value === 'number') return value >>> 0;
  if (typeof value === 'object' && value !== null && typeof (value as { Code?: unknown }).Code === 'number')
    return (value as { Code: number }).Code >>> 0;
  return 0;
}

export interface EventRow {
  /** Sequence number of the event in this window, from 1. */
  id: number;
  received: number;
  values: unknown[];
}

/** One event item's received events: the newest MAX_EVENTS, their field names, and the events the native side dropped. */
export class EventLog {
  rows: EventRow[] = [];
  fieldNames: string[] = [];
  dropped = 0;
  /** The oldest rows removed to keep the table within its limit. */
  removed = 0;
  private next = 1;
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly limit = MAX_EVENTS) {}

  /** Takes the items of one notification batch that belong to the item; returns the rows added. */
  take(items: readonly Record<string, unknown>[], monitoredItem: number, requestedPaths: string[]): EventRow[] {
    const added: EventRow[] = [];
    for (const item of items) {
      if (typeof item.dropped === 'number' && item.monitoredItem === 0) {
        this.dropped += item.dropped;
        continue;
      }
      if (item.monitoredItem !== monitoredItem || !Array.isArray(item.fields)) continue;
      if (this.fieldNames.length === 0 || this.fieldNames.length !== item.fields.length)
        this.fieldNames =
          Array.isArray(item.fieldNames) && item.fieldNames.length === item.fields.length
            ? item.fieldNames.map(String)
            : requestedPaths.slice(0, item.fields.length);
      added.push({ id: this.next++, received: Date.now(), values: item.fields });
    }
    if (added.length === 0) return added;
    this.rows = this.rows.concat(added);
    if (this.rows.length > this.limit) {
      this.removed += this.rows.length - this.limit;
      this.rows = this.rows.slice(this.rows.length - this.limit);
    }
    this.changed();
    return added;
  }

  clear(): void {
    this.rows = [];
    this.dropped = 0;
    this.removed = 0;
    // The rows are numbered from 1 again: a new subscription's table, or a cleared one, counts its own events.
    this.next = 1;
    this.changed();
  }

  /** Forgets the names when the columns change, so the next event names them again. */
  resetColumns(): void {
    this.fieldNames = [];
    this.clear();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    ++this.version;
    this.listeners.forEach((listener) => listener());
  }
}

/** The page's value JSON of a field value, which may come under "value". */
const fieldVariant = (json: unknown) =>
  readVariant(
    typeof json === 'object' && json !== null && 'value' in json && typeof (json as { value: unknown }).value === 'object'
      ? (json as { value: unknown }).value
      : json,
  );

/** The built-in type of a NodeId value (an EventType field). */
export const NODE_ID_TYPE = 17;

/** The built-in type of a field value; null for an empty one. */
export const eventValueType = (json: unknown): number | null => fieldVariant(json)?.typeId ?? null;

/** A field value (the page's value JSON, or an object with it under "value") as table text. */
export function eventValueText(json: unknown): string {
  const variant = fieldVariant(json);
  if (!variant) return '';
  const one = (value: unknown): string => {
    if (variant.typeId === 21 && typeof value === 'object' && value !== null) return String((value as { Text?: unknown }).Text ?? '');
    if (variant.typeId === 13 && typeof value === 'string') return localTimeText(value);
    if (variant.typeId === 15 && typeof value === 'string') return value.length > 24 ? `${value.slice(0, 24)}…` : value;
    return formatScalar(variant.typeId, value);
  };
  return variant.isArray && Array.isArray(variant.value) ? `[${variant.value.map(one).join(', ')}]` : one(variant.value);
}

/** The number of a field value, for severity colours; null when it is none. */
export function eventNumber(json: unknown): number | null {
  const inner = typeof json === 'object' && json !== null && 'value' in json ? (json as { value: unknown }).value : json;
  const variant = readVariant(inner);
  return variant && typeof variant.value === 'number' ? variant.value : null;
}

export type SeverityBand = 'low' | 'medium' | 'high' | 'critical';
export const SEVERITY_BANDS: readonly SeverityBand[] = ['low', 'medium', 'high', 'critical'];
export const severityBand = (severity: number): SeverityBand =>
  severity >= 800 ? 'critical' : severity >= 600 ? 'high' : severity >= 300 ? 'medium' : 'low';

// ---- Event History workspace -------------------------------------------------------------------

/** What the main window publishes to the Event History view. */
export interface EventHistoryState {
  /** Increases by one with every message; a gap tells the view to ask for a snapshot. */
  sequence: number;
  kind: 'snapshot' | 'append';
  columns: string[];
  rows: EventRow[];
  dropped: number;
  /** The oldest events the main window removed to stay within its limit. */
  removed: number;
  notifier: string;
}

/** The actions the view sends: "ready" asks for a snapshot; "suspend" (also sent by the host on close) stops publishing. */
export type EventHistoryAction = { type: 'ready' } | { type: 'suspend' };

export function readEventHistoryAction(value: unknown): EventHistoryAction | null {
  const type = (value as { type?: unknown } | null)?.type;
  return type === 'ready' || type === 'suspend' ? { type } : null;
}

export function readEventHistoryState(value: unknown): EventHistoryState | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.sequence !== 'number' || (v.kind !== 'snapshot' && v.kind !== 'append')) return null;
  if (!Array.isArray(v.columns) || !Array.isArray(v.rows)) return null;
  const rows = v.rows.filter(
    (r): r is EventRow =>
      typeof r === 'object' && r !== null && typeof (r as EventRow).id === 'number' && Array.isArray((r as EventRow).values),
  );
  return {
    sequence: v.sequence,
    kind: v.kind,
    columns: v.columns.map(String),
    rows,
    dropped: typeof v.dropped === 'number' ? v.dropped : 0,
    removed: typeof v.removed === 'number' ? v.removed : 0,
    notifier: typeof v.notifier === 'string' ? v.notifier : '',
  };
}

/** The view's copy of the history: applies snapshots and appends; false when a message was missed. */
export class EventHistoryModel {
  rows: EventRow[] = [];
  columns: string[] = [];
  dropped = 0;
  /** The oldest events removed, by the main window or here, to stay within the limit. */
  removed = 0;
  notifier = '';
  private sequence = -1;
  private removedHere = 0;

  constructor(private readonly limit = MAX_EVENTS) {}

  apply(state: EventHistoryState): boolean {
    if (state.kind === 'append' && state.sequence !== this.sequence + 1) return false;
    this.sequence = state.sequence;
    this.columns = state.columns;
    this.dropped = state.dropped;
    this.notifier = state.notifier;
    if (state.kind === 'snapshot') this.removedHere = 0;
    this.rows = state.kind === 'snapshot' ? state.rows.slice() : this.rows.concat(state.rows);
    if (this.rows.length > this.limit) {
      this.removedHere += this.rows.length - this.limit;
      this.rows = this.rows.slice(this.rows.length - this.limit);
    }
    this.removed = Math.max(state.removed, this.removedHere);
    return true;
  }
}

/** Rows whose text contains the filter (any column, case-insensitive). */
export function filterEventRows(rows: readonly EventRow[], text: string): EventRow[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return rows.slice();
  return rows.filter((row) => row.values.some((value) => eventValueText(value).toLowerCase().includes(needle)));
}
