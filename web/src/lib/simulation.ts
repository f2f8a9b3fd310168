// The Simulation Server view's model: the supervisor's state message, new log lines by sequence number, the
// process readings and the speed positions.
import type { LogEntry, LogLevel } from './log';

export type SimulationStatus = 'stopped' | 'starting' | 'running' | 'stopping' | 'failed';

export interface SimulationState {
  status: SimulationStatus;
  port: number;
  speed: number;
  allowRemote: boolean;
  endpointUrl: string;
  remoteUrls: string[];
  error: string;
  logSequence: number;
  logs: string[];
}

const STATUSES: readonly SimulationStatus[] = ['stopped', 'starting', 'running', 'stopping', 'failed'];

/** Reads a simulationState item; null when a member is missing or of the wrong kind. */
export function readSimulationState(item: Record<string, unknown>): SimulationState | null {
  const strings = (value: unknown) => (Array.isArray(value) && value.every((v) => typeof v === 'string') ? (value as string[]) : null);
  const { status, port, speed, allowRemote, endpointUrl, error, logSequence } = item;
  const remoteUrls = strings(item.remoteUrls);
  const logs = strings(item.logs);
  if (typeof status !== 'string' || !(STATUSES as readonly string[]).includes(status)) return null;
  if (typeof port !== 'number' || typeof speed !== 'number' || typeof allowRemote !== 'boolean') return null;
  if (typeof endpointUrl !== 'string' || typeof error !== 'string' || typeof logSequence !== 'number') return null;
  if (!remoteUrls || !logs) return null;
  return { status: status as SimulationStatus, port, speed, allowRemote, endpointUrl, remoteUrls, error, logSequence, logs };
}

/** The log lines of a state that are newer than `lastSeen`, with their numbers (the first line ever is 1). */
export function newLogLines(state: SimulationState, lastSeen: number): { number: number; text: string }[] {
  const first = state.logSequence - state.logs.length + 1;
  const lines: { number: number; text: string }[] = [];
  state.logs.forEach((text, index) => {
    const number = first + index;
    if (number > lastSeen) lines.push({ number, text });
  });
  return lines;
}

/** A child output line as a log entry: "Error: " lines are errors. */
export function simulationLogEntry(number: number, text: string, timestamp: string, date = ''): LogEntry {
  const level: LogLevel = text.startsWith('Error: ') ? 'error' : /warn/i.test(text) ? 'warning' : 'info';
  return { id: number, date, timestamp, level, category: 'Simulation', message: text };
}

export const SPEEDS = [1, 10, 100] as const;

/** The slider position of a speed: the nearest of 1x, 10x, 100x on a log scale. */
export function speedPosition(speed: number): number {
  if (!Number.isFinite(speed) || speed <= 0) return 0;
  const distances = SPEEDS.map((s) => Math.abs(Math.log10(s) - Math.log10(speed)));
  return distances.indexOf(Math.min(...distances));
}

export const speedText = (speed: number): string =>
  Number.isFinite(speed) ? `${Number.isInteger(speed) ? speed : speed.toFixed(1)}×` : '—';

/** The process variables the view reads, by the name the view uses. */
export const PROCESS_NODES = {
  state: 'ns=1;i=1201',
  cycle: 'ns=1;i=1202',
  operating: 'ns=1;i=1203',
  setpoint: 'ns=1;i=1204',
  manualControl: 'ns=1;i=1205',
  speed: 'ns=1;i=1206',
  kettleLevel: 'ns=1;i=1301',
  temperature: 'ns=1;i=1302',
  distillateLevel: 'ns=1;i=1401',
  fillValve: 'ns=1;i=1501',
  drainValve: 'ns=1;i=1502',
  heater: 'ns=1;i=1503',
  lastEventMessage: 'ns=1;i=1603',
} as const;

export type ProcessName = keyof typeof PROCESS_NODES;
export type ProcessReadings = Partial<Record<ProcessName, number | boolean | string>>;

/** The plain value of a Read answer's value text ({"UaType":n,"Value":v}); undefined for anything else. */
export function readingOf(valueText: unknown): number | boolean | string | undefined {
  if (typeof valueText !== 'string') return undefined;
  try {
    const parsed = JSON.parse(valueText) as unknown;
    if (typeof parsed !== 'object' || parsed === null || !('Value' in parsed)) return undefined;
    const value = (parsed as { Value: unknown }).Value;
    return typeof value === 'number' || typeof value === 'boolean' || typeof value === 'string' ? value : undefined;
  } catch {
    return undefined;
  }
}

/** The page value JSON of a Boolean or Double write. */
export const booleanJson = (value: boolean): string => JSON.stringify({ UaType: 1, Value: value });
export const doubleJson = (value: number): string => JSON.stringify({ UaType: 11, Value: value });

/** A port the supervisor accepts. */
export const validPort = (text: string): number | null => {
  if (!/^\d{4,5}$/.test(text)) return null;
  const port = Number(text);
  return port >= 1024 && port <= 65535 ? port : null;
};
