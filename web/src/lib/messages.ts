// The messages the native side sends to the page, checked on arrival: a message that breaks its form is dropped.

export const MAX_HANDLE = 2 ** 53 - 1;
const MAX_STATUS = 0xffffffff;

export interface CommandResult {
  kind: 'commandResult';
  handle: number;
  statusCode: number;
  statusCodeName?: string;
  retrying: boolean;
}

export interface OperationResult {
  kind: 'result';
  handle: number;
  serviceResult: number;
  result?: unknown;
}

export type NotificationItem = { type: string } & Record<string, unknown>;

export interface NotificationBatch {
  kind: 'notification';
  items: NotificationItem[];
}

export type NativeMessage = CommandResult | OperationResult | NotificationBatch;

/** Every notification item type the page knows. */
export const NOTIFICATION_TYPES = new Set([
  'clientState',
  'applicationSettings',
  'connectionProfiles',
  'dataChange',
  'event',
  'resourceLost',
  'notificationsLost',
  'mcpState',
  'mcpAccess',
  'mcpHistory',
  'informationModelExport',
  'simulationState',
  'connectionInfo',
  'log',
  'logHistoryCleared',
]);

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isHandle = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= MAX_HANDLE;

const isStatus = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= MAX_STATUS;

/** Reads one message (text or already parsed); null when it is not a message the page accepts. */
export function readNativeMessage(input: unknown): NativeMessage | null {
  let message = input;
  if (typeof input === 'string') {
    try {
      message = JSON.parse(input);
    } catch {
      return null;
    }
  }
  if (!isObject(message)) return null;
  const payload = message.payload;
  switch (message.kind) {
    case 'commandResult': {
      if (!isObject(payload) || !isHandle(payload.handle) || !isStatus(payload.statusCode)) return null;
      const name = payload.statusCodeName;
      if (name !== undefined && typeof name !== 'string') return null;
      if (payload.retrying !== undefined && payload.retrying !== true) return null;
      return {
        kind: 'commandResult',
        handle: payload.handle,
        statusCode: payload.statusCode,
        ...(name !== undefined ? { statusCodeName: name } : {}),
        retrying: payload.retrying === true,
      };
    }
    case 'result': {
      if (!isObject(payload) || !isHandle(payload.handle) || !isStatus(payload.serviceResult)) return null;
      return {
        kind: 'result',
        handle: payload.handle,
        serviceResult: payload.serviceResult,
        ...('result' in payload ? { result: payload.result } : {}),
      };
    }
    case 'notification': {
      if (!Array.isArray(payload)) return null;
      return readNotificationItems(payload);
    }
    default:
      return null;
  }
}

/** A notification's payload: accepted only when every item is an object of a known type. */
export function readNotificationItems(payload: unknown[]): NotificationBatch | null {
  for (const item of payload)
    if (!isObject(item) || typeof item.type !== 'string' || !NOTIFICATION_TYPES.has(item.type)) return null;
  return { kind: 'notification', items: payload as NotificationItem[] };
}

/** Handles of one window: base + 1 upwards, never reaching base + 2^32. */
export class HandleAllocator {
  private next: number;
  private readonly end: number;

  constructor(base: number) {
    if (!isHandle(base)) throw new RangeError('Invalid handle base');
    this.next = base + 1;
    this.end = base + 2 ** 32;
  }

  take(): number {
    if (this.next >= this.end || this.next > MAX_HANDLE) throw new RangeError('The window has used up its handles');
    return this.next++;
  }
}
