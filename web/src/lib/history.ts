// Raw history of a variable: the form (time range, bounds, page size), the HistoryReadRaw fields, the pages
// it answers with, the rows a table shows, the points a trend draws and the CSV text of an export.
import { csvField } from './log';
import { decodeSample, sampleNumber } from './monitoring';

export type TimestampChoice = 'Source' | 'Server' | 'Both';
/** TimestampsToReturn of the read for each choice. */
const TIMESTAMPS: Record<TimestampChoice, number> = { Source: 0, Server: 1, Both: 2 };

export interface HistoryForm {
  /** Local date and time texts, "YYYY-MM-DDTHH:mm:ss" (seconds optional). */
  start: string;
  end: string;
  returnBounds: boolean;
  pageSize: string;
  timestamps: TimestampChoice;
  /** End is the time of the read ("now") until the user sets it. */
  endIsNow: boolean;
  /** Start is this long before the time of the read until the user sets it; null once set. */
  startBefore: number | null;
}

/** Values one read asks for at most, as the native side accepts them. */
export const MAX_PAGE_SIZE = 10_000;
export const DEFAULT_PAGE_SIZE = 1000;
/** Values the view keeps at most; reading on stops there, so memory stays bounded. */
export const MAX_HISTORY_ROWS = 500_000;
/** Characters of one CSV export; the host takes window messages up to 32 MiB. */
export const MAX_CSV_CHARS = 30 * 1024 * 1024;

export const QUICK_RANGES: { label: string; ms: number }[] = [
  { label: '15 min', ms: 15 * 60_000 },
  { label: '1 h', ms: 3_600_000 },
  { label: '24 h', ms: 86_400_000 },
  { label: '7 days', ms: 7 * 86_400_000 },
  { label: '30 days', ms: 30 * 86_400_000 },
  { label: '1 year', ms: 365 * 86_400_000 },
  { label: '5 years', ms: 5 * 365 * 86_400_000 },
];

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** A time as the form's local text, to the second. */
export function localInputText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** The form of a quick range that ends now: both ends follow the clock until the user sets them. */
export function quickRange(form: HistoryForm, ms: number, now = Date.now()): HistoryForm {
  return { ...form, start: localInputText(now - ms), end: localInputText(now), endIsNow: true, startBefore: ms };
}

export function defaultHistoryForm(now = Date.now()): HistoryForm {
  return quickRange({ start: '', end: '', returnBounds: false, pageSize: String(DEFAULT_PAGE_SIZE), timestamps: 'Both', endIsNow: true, startBefore: null }, 86_400_000, now);
}

/** The form with the ends that follow the clock set to `now`: what the fields show and a read asks for. */
export function formAt(form: HistoryForm, now = Date.now()): HistoryForm {
  if (!form.endIsNow && form.startBefore === null) return form;
  return {
    ...form,
    start: form.startBefore === null ? form.start : localInputText(now - form.startBefore),
    // A second on, so that values of the current second are inside the range.
    end: form.endIsNow ? localInputText(now + 1000) : form.end,
  };
}

/** A local date-time text as milliseconds; NaN when it is not one. */
export function parseLocalTime(text: string): number {
  const match = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(text.trim());
  if (!match) return NaN;
  const [year, month, day, hour, minute, second, fraction] = match.slice(1).map((part, i) => (i === 6 ? Number((part ?? '0').padEnd(3, '0')) : Number(part ?? 0)));
  const date = new Date(year, month - 1, day, hour, minute, second, fraction);
  if (date.getMonth() !== month - 1 || date.getDate() !== day || hour > 23 || minute > 59 || second > 59) return NaN;
  return date.getTime();
}

/** What is wrong with each field; empty when the form can be read. */
export function historyFormErrors(form: HistoryForm): Partial<Record<keyof HistoryForm, string>> {
  const errors: Partial<Record<keyof HistoryForm, string>> = {};
  const start = parseLocalTime(form.start);
  const end = parseLocalTime(form.end);
  if (Number.isNaN(start)) errors.start = 'A date and time: 2024-01-31 13:45:00';
  if (Number.isNaN(end)) errors.end = 'A date and time: 2024-01-31 13:45:00';
  if (!errors.start && !errors.end && start >= end) errors.end = 'Must be after the start';
  const size = form.pageSize.trim();
  if (!/^\d+$/.test(size) || Number(size) < 1 || Number(size) > MAX_PAGE_SIZE) errors.pageSize = `1 to ${MAX_PAGE_SIZE}`;
  return errors;
}

/** The HistoryReadRaw fields of the form's first page, or of the next page with a continuation point. */
export function historyReadFields(nodeId: string, form: HistoryForm, continuationPoint = ''): Record<string, unknown> {
  const fields: Record<string, unknown> = {
    nodeId,
    startTime: new Date(parseLocalTime(form.start)).toISOString(),
    endTime: new Date(parseLocalTime(form.end)).toISOString(),
    maxValues: Number(form.pageSize.trim()),
    returnBounds: form.returnBounds,
    timestampsToReturn: TIMESTAMPS[form.timestamps],
    indexRange: '',
  };
  if (continuationPoint) fields.continuationPoint = continuationPoint;
  return fields;
}

/** The fields that hand a continuation point back when the user stops reading on. */
export function historyReleaseFields(nodeId: string, form: HistoryForm, continuationPoint: string): Record<string, unknown> {
  return { ...historyReadFields(nodeId, form, continuationPoint), releaseContinuationPoint: true };
}

export interface HistoryPage {
  values: unknown[];
  continuationPoint: string;
}

/** Reads a HistoryReadRaw result. */
export function readHistoryPage(result: unknown): HistoryPage {
  const r = (typeof result === 'object' && result !== null ? result : {}) as Record<string, unknown>;
  return {
    values: Array.isArray(r.values) ? r.values : [],
    continuationPoint: typeof r.continuationPoint === 'string' ? r.continuationPoint : '',
  };
}

export interface HistoryRow {
  id: number;
  /** The node the value is the history of. */
  nodeId: string;
  sourceTimestamp: string;
  serverTimestamp: string;
  value: string;
  typeName: string;
  status: number;
  statusName: string;
  /** The value a trend draws; NaN for values that are not numbers. */
  number: number;
  /** The time a trend puts the value at: source, else server timestamp; NaN without either. */
  time: number;
}

/** Milliseconds of an ISO time; fractions beyond milliseconds are cut, as not every engine reads them. */
export function isoMs(text: string): number {
  return text ? Date.parse(text.replace(/(\.\d{3})\d+Z$/, '$1Z')) : NaN;
}

/** Rows of one page of `nodeId`, numbered on from `first`. */
export function historyRows(values: readonly unknown[], first: number, nodeId = ''): HistoryRow[] {
  return values.map((json, i) => {
    const sample = decodeSample(json);
    const time = isoMs(sample.sourceTimestamp || sample.serverTimestamp);
    return {
      id: first + i,
      nodeId,
      sourceTimestamp: sample.sourceTimestamp,
      serverTimestamp: sample.serverTimestamp,
      value: sample.text,
      typeName: sample.typeName,
      status: sample.status,
      statusName: sample.statusName,
      number: sampleNumber(json),
      time,
    };
  });
}

/** The CSV text of the rows: the node, full ISO timestamps (UTC), the value, its type and its status. */
export function historyCsv(rows: readonly HistoryRow[]): string {
  const lines = ['Index,NodeId,SourceTimestamp,ServerTimestamp,Value,DataType,StatusCode,Status'];
  for (const row of rows)
    lines.push(
      [String(row.id + 1), row.nodeId, row.sourceTimestamp, row.serverTimestamp, row.value, row.typeName, `0x${(row.status >>> 0).toString(16).toUpperCase().padStart(8, '0')}`, row.statusName]
        .map(csvField)
        .join(','),
    );
  return `${lines.join('\r\n')}\r\n`;
}

export interface TrendColumn {
  time: number;
  min: number;
  max: number;
}

/** The numeric rows reduced to at most `columns` time buckets with their least and greatest value, so a
 * trend of a million values draws as fast as one of a thousand. */
export function trendColumns(rows: readonly HistoryRow[], columns: number): { columns: TrendColumn[]; from: number; to: number; min: number; max: number } {
  let from = Infinity;
  let to = -Infinity;
  let min = Infinity;
  let max = -Infinity;
  for (const row of rows) {
    if (Number.isNaN(row.number) || Number.isNaN(row.time)) continue;
    if (row.time < from) from = row.time;
    if (row.time > to) to = row.time;
    if (row.number < min) min = row.number;
    if (row.number > max) max = row.number;
  }
  if (from === Infinity || columns < 1) return { columns: [], from: 0, to: 0, min: 0, max: 0 };
  const span = Math.max(1, to - from);
  const buckets: (TrendColumn | undefined)[] = new Array(columns);
  for (const row of rows) {
    if (Number.isNaN(row.number) || Number.isNaN(row.time)) continue;
    const at = Math.min(columns - 1, Math.floor(((row.time - from) / span) * columns));
    const bucket = buckets[at];
    if (!bucket) buckets[at] = { time: from + ((at + 0.5) / columns) * span, min: row.number, max: row.number };
    else {
      if (row.number < bucket.min) bucket.min = row.number;
      if (row.number > bucket.max) bucket.max = row.number;
    }
  }
  return { columns: buckets.filter((b): b is TrendColumn => b !== undefined), from, to, min, max };
}
