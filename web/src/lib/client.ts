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

/** Characters of operations in one message: the host drops page messages above 1 MiB, and the text is
 * quoted once more on the way (UTF-8 of at most 3 bytes a character counted with its escapes). */
export const MAX_OPERATIONS_CHARS = 256 * 1024;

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
  private outgoing: Record<string, unknown>[] = [];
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

  /** Runs one operation; operations started in the same task travel in one message. */
  operation<T = unknown>(name: string, fields: Record<string, unknown> = {}): Promise<OperationOutcome<T>> {
    const handle = this.handles.take();
    return new Promise<OperationOutcome<T>>((resolve, reject) => {
      this.operations.set(handle, { resolve: resolve as (value: OperationOutcome) => void, reject });
      this.outgoing.push({ ...fields, handle, operation: name });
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
    for (const operation of batch) {
      const size = JSON.stringify(operation).length + 1;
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
