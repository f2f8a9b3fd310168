// Commands and operations as promises over the bridge, and notifications by item type.
import type { BridgeTransport } from './host';
import {
  HandleAllocator,
  readNativeMessage,
  readNotificationItems,
  type CommandResult,
  type NotificationItem,
} from './messages';
import { statusName } from './status-code';

export interface OperationOutcome<T = unknown> {
  status: number;
  statusName: string;
  result: T | undefined;
}

export interface CommandOutcome {
  status: number;
  statusName: string;
  retrying: boolean;
}

/** The host's kMaxOrdinaryMessageBytes: it drops a page message above 1 MiB (its whole envelope, in UTF-8 bytes)
 * unless every operation in it is a bulk kind. */
export const MAX_ORDINARY_MESSAGE_BYTES = 1_048_576;
/** The host's kMaxPageMessageBytes: above 32 MiB it drops every page message, bulk kinds too. */
export const MAX_PAGE_MESSAGE_BYTES = 33_554_432;
/** The one operation the host admits above MAX_ORDINARY_MESSAGE_BYTES, in a message of only such operations. */
export const BULK_OPERATION = 'ConvertValueEncoding';
/** BadRequestTooLarge: what a refused operation reports. */
export const BAD_REQUEST_TOO_LARGE = 0x80b80000;

/** Characters of operations in one message: the text is quoted once more on the way, so a character takes at
 * most 3 bytes of the envelope (UTF-8 or an escape); 256 Ki characters stay well inside 1 MiB. */
export const MAX_OPERATIONS_CHARS = 256 * 1024;

/** An operation refused before sending: its message would be larger than the host accepts. */
export class OperationTooLargeError extends Error {
  readonly status = BAD_REQUEST_TOO_LARGE;
  constructor(
    readonly operation: string,
    readonly bytes: number,
    readonly limit: number,
  ) {
    super(`${operation} was not sent: its request takes ${formatBytes(bytes)}, more than the ${formatBytes(limit)} the program accepts in one message`);
    this.name = 'OperationTooLargeError';
  }
}

const formatBytes = (bytes: number): string =>
  bytes >= 1_048_576 && bytes % 1_048_576 === 0 ? `${bytes / 1_048_576} MiB` : `${bytes.toLocaleString('en-US')} bytes`;

/** The status, name and text of a failed operation or command promise, for showing where it happened. */
export function failureOf(error: unknown): { code: number; name: string; text: string } {
  if (error instanceof OperationTooLargeError) return { code: error.status, name: statusName(error.status), text: error.message };
  return { code: 0x80020000, name: 'BadInternalError', text: error instanceof Error ? error.message : String(error) };
}

const ENVELOPE_OVERHEAD = JSON.stringify({ channel: 'zenkNative', message: JSON.stringify({ kind: 'operations', payload: [] }) }).length;

/** The UTF-8 bytes of the host envelope of a message that holds only this operation, from the operation's JSON
 * text: that text is quoted once more inside the envelope, where a quote or backslash takes two bytes and other
 * characters their UTF-8 length (JSON text holds no raw control characters and no lone surrogates). */
export function envelopeBytes(operationJson: string): number {
  let bytes = ENVELOPE_OVERHEAD;
  for (let i = 0; i < operationJson.length; ++i) {
    const c = operationJson.charCodeAt(i);
    if (c === 0x22 || c === 0x5c) bytes += 2;
    else if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      bytes += 4; // with its low surrogate
      ++i;
    } else bytes += 3;
  }
  return bytes;
}

/** The largest envelope the host admits for a message of this operation alone. */
const messageLimit = (operation: string) => (operation === BULK_OPERATION ? MAX_PAGE_MESSAGE_BYTES : MAX_ORDINARY_MESSAGE_BYTES);

type Pending<T> = { resolve: (value: T) => void; reject: (error: Error) => void };

/** Reads a handler argument that may be the whole message or only its payload. */
function asMessage(kind: string, value: unknown): unknown {
  return typeof value === 'object' && value !== null && 'kind' in value ? value : { kind, payload: value };
}

export class BridgeClient {
  readonly handles: HandleAllocator;
  private readonly commands = new Map<number, Pending<CommandOutcome>>();
  private readonly operations = new Map<number, Pending<OperationOutcome>>();
  private readonly listeners = new Map<string, Set<(item: NotificationItem) => void>>();
  private readonly batchListeners = new Map<string, Set<(items: NotificationItem[]) => void>>();
  /** Operations waiting for the end of the task, each with the length of its JSON text. */
  private outgoing: { operation: Record<string, unknown>; chars: number }[] = [];
  private flushQueued = false;

  constructor(private readonly transport: BridgeTransport) {
    this.handles = new HandleAllocator(transport.handleBase);
    transport.onCommandResult((value) => this.receive(asMessage('commandResult', value)));
    transport.onResult((value) => this.receive(asMessage('result', value)));
    transport.onNotification((payload) => {
      const batch = Array.isArray(payload) ? readNotificationItems(payload) : null;
      if (batch) this.deliver(batch.items);
    });
  }

  /** Runs one page command; resolves with its completion. */
  command(name: string, params: Record<string, unknown> = {}): Promise<CommandOutcome> {
    const handle = this.handles.take();
    return new Promise((resolve, reject) => {
      this.commands.set(handle, { resolve, reject });
      try {
        this.transport.sendCommand({ handle, command: name, params });
      } catch (error) {
        this.commands.delete(handle);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  /** Runs one operation; operations started in the same task travel in one message. An operation whose message
   * alone would be larger than the host admits is refused with an OperationTooLargeError, without being sent. */
  operation<T = unknown>(name: string, fields: Record<string, unknown> = {}): Promise<OperationOutcome<T>> {
    const handle = this.handles.take();
    const operation = { ...fields, handle, operation: name };
    const json = JSON.stringify(operation);
    const limit = messageLimit(name);
    // A character costs at most 3 envelope bytes: only a request near the limit is measured exactly.
    if (3 * json.length + ENVELOPE_OVERHEAD > limit) {
      const bytes = envelopeBytes(json);
      if (bytes > limit) return Promise.reject(new OperationTooLargeError(name, bytes, limit));
    }
    return new Promise<OperationOutcome<T>>((resolve, reject) => {
      this.operations.set(handle, { resolve: resolve as (value: OperationOutcome) => void, reject });
      this.outgoing.push({ operation, chars: json.length });
      if (!this.flushQueued) {
        this.flushQueued = true;
        queueMicrotask(() => this.flush());
      }
    });
  }

  /** Calls the handler for every notification item of the type; returns the unsubscribe function. */
  on(type: string, handler: (item: NotificationItem) => void): () => void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  }

  /** Calls the handler once per notification message with its items of the type, in order; for types that
   * come by the thousand (data changes). Returns the unsubscribe function. */
  onBatch(type: string, handler: (items: NotificationItem[]) => void): () => void {
    let set = this.batchListeners.get(type);
    if (!set) this.batchListeners.set(type, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  }

  /** Delivers a message text or object as if the native side had sent it. */
  receive(input: unknown): void {
    const message = readNativeMessage(input);
    if (!message) return;
    if (message.kind === 'commandResult') this.settleCommand(message);
    else if (message.kind === 'result') {
      const pending = this.operations.get(message.handle);
      if (!pending) return;
      this.operations.delete(message.handle);
      pending.resolve({ status: message.serviceResult, statusName: statusName(message.serviceResult), result: message.result });
    } else this.deliver(message.items);
  }

  get pendingCount(): number {
    return this.commands.size + this.operations.size;
  }

  private settleCommand(message: CommandResult): void {
    const pending = this.commands.get(message.handle);
    if (!pending) return;
    this.commands.delete(message.handle);
    pending.resolve({
      status: message.statusCode,
      statusName: message.statusCodeName ?? statusName(message.statusCode),
      retrying: message.retrying,
    });
  }

  private deliver(items: NotificationItem[]): void {
    let batches: Map<string, NotificationItem[]> | null = null;
    for (const item of items) {
      this.listeners.get(item.type)?.forEach((handler) => handler(item));
      if (!this.batchListeners.has(item.type)) continue;
      batches ??= new Map();
      const list = batches.get(item.type);
      if (list) list.push(item);
      else batches.set(item.type, [item]);
    }
    batches?.forEach((list, type) => this.batchListeners.get(type)?.forEach((handler) => handler(list)));
  }

  private flush(): void {
    this.flushQueued = false;
    const batch = this.outgoing;
    this.outgoing = [];
    let chunk: Record<string, unknown>[] = [];
    let chars = 0;
    for (const { operation, chars: length } of batch) {
      const size = length + 1;
      if (chunk.length > 0 && chars + size > MAX_OPERATIONS_CHARS) {
        this.send(chunk);
        [chunk, chars] = [[], 0];
      }
      chunk.push(operation);
      chars += size;
    }
    if (chunk.length > 0) this.send(chunk);
  }

  private send(operations: Record<string, unknown>[]): void {
    try {
      this.transport.sendOperations(operations);
    } catch (error) {
      const failure = error instanceof Error ? error : new Error(String(error));
      for (const operation of operations) {
        const handle = operation.handle as number;
        this.operations.get(handle)?.reject(failure);
        this.operations.delete(handle);
      }
    }
  }
}
