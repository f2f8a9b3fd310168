// The page's log: entries from "log" notification items, filtering and the CSV text of an export.

export const LOG_LEVELS = ['trace', 'debug', 'info', 'warning', 'error', 'fatal'] as const;
export type LogLevel = (typeof LOG_LEVELS)[number];

export interface LogEntry {
  id: number;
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

export class LogBook {
  private entries: LogEntry[] = [];
  private nextId = 1;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly capacity = LOG_CAPACITY) {}

  /** Appends "log" items in order; the oldest entries go once the capacity is reached. */
  append(items: readonly Record<string, unknown>[]): void {
    if (items.length === 0) return;
    const added = items.map((item) => ({
      id: this.nextId++,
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

/** The export text: a header line and one line per entry, CRLF line ends. */
export function logCsv(entries: readonly LogEntry[]): string {
  const lines = ['Timestamp,Level,Category,Message'];
  for (const entry of entries)
    lines.push([entry.timestamp, entry.level, entry.category, entry.message].map(csvField).join(','));
  return `${lines.join('\r\n')}\r\n`;
}
