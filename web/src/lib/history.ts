// Raw history of a variable: the form (time range, bounds, page size), the HistoryReadRaw fields, the pages
// it answers with, the rows a table shows, the points a trend draws and the CSV text of an export.
import { MAX_PAGE_MESSAGE_BYTES } from './client';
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
/** The CSV export reaches the host as one window message, which it takes up to 32 MiB (its envelope in UTF-8):
 * the view keeps no more values than its CSV export holds, so reading on stops there and memory stays bounded. */
export const MAX_HISTORY_CSV_BYTES = MAX_PAGE_MESSAGE_BYTES;
export const HISTORY_CSV_ACTION = 'export-history-csv:';

export const QUICK_RANGES: { label: string; ms: number }[] = [
  { label: '15 min', ms: 15 * 60_000 },
  { label: '1 h', ms: 3_600_000 },
  { label: '24 h', ms: 86_400_000 },
  { label: '7 days', ms: 7 * 86_400_000 },
  { label: '30 days', ms: 30 * 86_400_000 },
  { label: '1 year', ms: 365 * 86_400_000 },
  { label: '5 years', ms: 5 * 365 * 86_400_000 },
];

/** The server's CurrentTime (Server/ServerStatus/CurrentTime). */
export const SERVER_CLOCK_NODE_ID = 'ns=0;i=2258';
/** A difference between the server's clock and ours from which History's range says so. */
export const CLOCK_NOTE_MS = 60_000;

/**
 * The server's clock less ours, from the answer of a Read of its CurrentTime (a Read result with its value text)
 * taken between two readings of our clock; null when the answer holds no time.
 */
export function serverClockOffset(result: unknown, sentAt: number, answeredAt: number): number | null {
  const text = (result as { valueText?: unknown } | null)?.valueText;
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = (JSON.parse(text) as { Value?: unknown }).Value;
  } catch {
    return null;
  }
  const server = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(server) ? server - (sentAt + answeredAt) / 2 : null;
}

/** What History says beside its range when the server's clock differs from ours by a minute or more; else ''. */
export function clockNote(offsetMs: number | null): string {
  if (offsetMs === null || Math.abs(offsetMs) < CLOCK_NOTE_MS) return '';
  const minutes = Math.round(Math.abs(offsetMs) / 60_000);
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const rest = minutes % 60;
  const span = [days ? `${days} d` : '', hours ? `${hours} h` : '', rest ? `${rest} min` : ''].filter(Boolean).join(' ');
  return `The server's clock is ${span} ${offsetMs > 0 ? 'ahead of' : 'behind'} this computer's; the range is in this computer's time.`;
}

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

const CSV_HEADER = 'Index,NodeId,SourceTimestamp,ServerTimestamp,Value,DataType,StatusCode,Status';

/** One CSV line of a row, without its line end. */
export function historyCsvLine(row: HistoryRow): string {
  return [String(row.id + 1), row.nodeId, row.sourceTimestamp, row.serverTimestamp, row.value, row.typeName, `0x${(row.status >>> 0).toString(16).toUpperCase().padStart(8, '0')}`, row.statusName]
    .map(csvField)
    .join(',');
}

/** The CSV text of the rows: the node, full ISO timestamps (UTC), the value, its type and its status. */
export function historyCsv(rows: readonly HistoryRow[]): string {
  const lines = [CSV_HEADER];
  for (const row of rows) lines.push(historyCsvLine(row));
  return `${lines.join('\r\n')}\r\n`;
}

/** The UTF-8 bytes of a text as a JSON string holds it, without its quotes: a quote, a backslash and the short
 * escapes take two bytes, other control characters and lone surrogates six. */
export function jsonTextBytes(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) bytes += 2;
    else if (c < 0x20) bytes += 6;
    else if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) bytes += 6;
    else bytes += 3;
  }
  return bytes;
}

/** The bytes the export message of no rows takes: its envelope with the action and the header line. */
export const HISTORY_CSV_BASE_BYTES =
  JSON.stringify({ channel: 'zenkWindow', message: '' }).length + jsonTextBytes(`${HISTORY_CSV_ACTION}${CSV_HEADER}\r\n`);

/** The bytes a row adds to the export message. */
export const historyCsvRowBytes = (row: HistoryRow): number => jsonTextBytes(historyCsvLine(row)) + 4;

export interface TrendColumn {
  time: number;
  min: number;
  max: number;
}

export interface Trend {
  columns: TrendColumn[];
  from: number;
  to: number;
  min: number;
  max: number;
}

/** Time buckets a trend keeps at most: the values are summed up into buckets of a power-of-two number of
 * milliseconds, the narrowest width that spans them in this many; a drawn column takes the buckets that begin in
 * it, so one column is off by at most an eighth of a pixel on a trend up to 1,024 pixels wide. */
export const TREND_BUCKETS = 8192;

type Bucket = { min: number; max: number };

/** The buckets' least and greatest values as at most `columns` equal columns of from..to, each at the column of
 * the time its bucket begins. */
function columnsOf(buckets: ReadonlyMap<number, Bucket>, width: number, range: { from: number; to: number; min: number; max: number }, columns: number, count?: (n: number) => void): Trend {
  const { from, to, min, max } = range;
  if (from > to || columns < 1) return { columns: [], from: 0, to: 0, min: 0, max: 0 };
  const span = Math.max(1, to - from);
  const drawn: (TrendColumn | undefined)[] = new Array(columns);
  buckets.forEach((bucket, key) => {
    const begins = Math.max(from, key * width);
    const at = Math.min(columns - 1, Math.floor(((begins - from) / span) * columns));
    const column = drawn[at];
    if (!column) drawn[at] = { time: from + ((at + 0.5) / columns) * span, min: bucket.min, max: bucket.max };
    else {
      if (bucket.min < column.min) column.min = bucket.min;
      if (bucket.max > column.max) column.max = bucket.max;
    }
  });
  count?.(buckets.size + columns);
  return { columns: drawn.filter((c): c is TrendColumn => c !== undefined), from, to, min, max };
}

/** The narrowest power-of-two bucket width (ms) that spans from..to in at most TREND_BUCKETS buckets. */
function widthFor(from: number, to: number): number {
  let width = 1;
  while (Math.floor(to / width) - Math.floor(from / width) >= TREND_BUCKETS) width *= 2;
  return width;
}

const plotted = (row: HistoryRow) => !Number.isNaN(row.number) && !Number.isNaN(row.time);

/** The trend of all rows at once: the numeric rows reduced to at most `columns` time columns with their least and
 * greatest value, so a trend of a million values draws as fast as one of a thousand. */
export function trendColumns(rows: readonly HistoryRow[], columns: number): Trend {
  const range = { from: Infinity, to: -Infinity, min: Infinity, max: -Infinity };
  for (const row of rows) {
    if (!plotted(row)) continue;
    if (row.time < range.from) range.from = row.time;
    if (row.time > range.to) range.to = row.time;
    if (row.number < range.min) range.min = row.number;
    if (row.number > range.max) range.max = row.number;
  }
  const width = range.from > range.to ? 1 : widthFor(range.from, range.to);
  const buckets = new Map<number, Bucket>();
  for (const row of rows) {
    if (!plotted(row)) continue;
    const key = Math.floor(row.time / width);
    const bucket = buckets.get(key);
    if (!bucket) buckets.set(key, { min: row.number, max: row.number });
    else {
      if (row.number < bucket.min) bucket.min = row.number;
      if (row.number > bucket.max) bucket.max = row.number;
    }
  }
  return columnsOf(buckets, width, range, columns);
}

/** The same trend kept page by page while a read goes on: a page costs its own rows (and now and then halving
 * the buckets when the range has grown), and a drawing costs the buckets, however many rows came before. */
export class TrendSummary {
  private width = 1;
  private buckets = new Map<number, Bucket>();
  private readonly range = { from: Infinity, to: -Infinity, min: Infinity, max: -Infinity };
  /** Rows and buckets visited so far: the work the summary did. */
  work = 0;

  add(rows: readonly HistoryRow[]): void {
    for (const row of rows) {
      ++this.work;
      if (!plotted(row)) continue;
      const range = this.range;
      if (row.time < range.from) range.from = row.time;
      if (row.time > range.to) range.to = row.time;
      if (row.number < range.min) range.min = row.number;
      if (row.number > range.max) range.max = row.number;
      if (Math.floor(range.to / this.width) - Math.floor(range.from / this.width) >= TREND_BUCKETS) this.widen();
      const key = Math.floor(row.time / this.width);
      const bucket = this.buckets.get(key);
      if (!bucket) this.buckets.set(key, { min: row.number, max: row.number });
      else {
        if (row.number < bucket.min) bucket.min = row.number;
        if (row.number > bucket.max) bucket.max = row.number;
      }
    }
  }

  /** Doubles the bucket width until from..to fits; two neighbours merge exactly, as floor(floor(t/w)/2) is floor(t/2w). */
  private widen(): void {
    const { from, to } = this.range;
    while (Math.floor(to / this.width) - Math.floor(from / this.width) >= TREND_BUCKETS) {
      const merged = new Map<number, Bucket>();
      this.buckets.forEach((bucket, key) => {
        ++this.work;
        const wider = Math.floor(key / 2);
        const into = merged.get(wider);
        if (!into) merged.set(wider, bucket);
        else {
          if (bucket.min < into.min) into.min = bucket.min;
          if (bucket.max > into.max) into.max = bucket.max;
        }
      });
      this.buckets = merged;
      this.width *= 2;
    }
  }

  get empty(): boolean {
    return this.buckets.size === 0;
  }

  columns(columns: number): Trend {
    return columnsOf(this.buckets, this.width, this.range, columns, (n) => (this.work += n));
  }
}
