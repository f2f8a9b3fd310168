// The page's log: entries from "log" notification items, filtering and the CSV text of an export.

export const LOG_LEVELS = ['trace', 'debug', 'info', 'warning', 'error', 'fatal'] as const;
export type LogLevel = (typeof LOG_LEVELS)[number];

export interface LogEntry {
  id: number;
  /** The local date of the entry, YYYY-MM-DD: the native side sends only the time of day. */
  date: string;
  /** The local time of day as sent, HH:MM:SS.mmm. */
  timestamp: string;
  level: LogLevel;
  category: string;
  message: string;
}

/** The most entries the page keeps; the native history keeps its own limit. */
export const LOG_CAPACITY = 10_000;

const levelOf = (text: unknown): LogLevel =>
  typeof text === 'string' && (LOG_LEVELS as readonly string[]).includes(text) ? (text as LogLevel) : 'info';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** How far an entry's time of day may lie after its arrival (clock steps, rounding) before it counts as written
 * on the day before: an entry written at 23:59:59.990 that arrives at 00:00:00.010 belongs to the old day. */
const ARRIVAL_SLACK_MS = 60_000;
const TIME_OF_DAY = /^(\d{2}):(\d{2}):(\d{2})\.(\d{3})$/;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');
const localDate = (date: Date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

/** The local date (YYYY-MM-DD) and time of day (HH:MM:SS.mmm) of a moment, as the native log writes its entries. */
export function localLogTime(date: Date): { date: string; timestamp: string } {
  return { date: localDate(date), timestamp: `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}` };
}

/** The local date on which an entry with this time of day was written, for an entry that arrived at `arrival`:
 * the arrival's date, or the day before when the time of day lies after the arrival. Without a readable time of
 * day, the arrival's date. */
export function logEntryDate(timeOfDay: string, arrival: Date): string {
  const match = TIME_OF_DAY.exec(timeOfDay);
  if (!match) return localDate(arrival);
  const [hours, minutes, seconds, millis] = match.slice(1).map(Number);
  const written = new Date(arrival.getFullYear(), arrival.getMonth(), arrival.getDate(), hours, minutes, seconds, millis);
  if (written.getTime() - arrival.getTime() > ARRIVAL_SLACK_MS) written.setDate(written.getDate() - 1);
  return localDate(written);
}

export class LogBook {
  private entries: LogEntry[] = [];
  private nextId = 1;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly capacity = LOG_CAPACITY) {}

  /** Appends "log" items in order, dated by their arrival; the oldest entries go once the capacity is reached. */
  append(items: readonly Record<string, unknown>[], arrival = new Date()): void {
    if (items.length === 0) return;
    const added = items.map((item) => ({
      id: this.nextId++,
      date: logEntryDate(text(item.timestamp), arrival),
      timestamp: text(item.timestamp),
      level: levelOf(item.level),
      category: text(item.category) || 'Unknown',
      message: text(item.message),
    }));
    const all = this.entries.concat(added);
    this.entries = all.length > this.capacity ? all.slice(all.length - this.capacity) : all;
    this.emit();
  }

  clear(): void {
    this.entries = [];
    this.emit();
  }

  snapshot(): readonly LogEntry[] {
    return this.entries;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private emit(): void {
    this.listeners.forEach((listener) => listener());
  }
}

export interface LogFilter {
  /** The lowest level shown. */
  minimumLevel: LogLevel;
  /** Case-insensitive text matched against category and message. */
  text: string;
}

export function filterLog(entries: readonly LogEntry[], filter: LogFilter): LogEntry[] {
  const minimum = LOG_LEVELS.indexOf(filter.minimumLevel);
  const needle = filter.text.trim().toLowerCase();
  return entries.filter(
    (entry) =>
      LOG_LEVELS.indexOf(entry.level) >= minimum &&
      (needle === '' || entry.message.toLowerCase().includes(needle) || entry.category.toLowerCase().includes(needle)),
  );
}

/**
 * One CSV field: quoted when it holds a separator, quote or line break; a field that a spreadsheet would run
 * as a formula (starting with =, +, -, @, tab or carriage return) gets a leading apostrophe.
 */
export function csvField(value: string): string {
  const safe = /^[=+\-@\t\r]/.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

/** The export text: a header line and one line per entry with its local date and time, CRLF line ends. */
export function logCsv(entries: readonly LogEntry[]): string {
  const lines = ['Timestamp,Level,Category,Message'];
  for (const entry of entries)
    lines.push([`${entry.date} ${entry.timestamp}`.trim(), entry.level, entry.category, entry.message].map(csvField).join(','));
  return `${lines.join('\r\n')}\r\n`;
}
