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
  private outgoing: Record<string, unknown>[] = [];
  private flushQueued = false;

  constructor(private readonly transport: BridgeTransport) {
    this.handles = new HandleAllocator(transport.handleBase);
    transport.onCommandResult((value) => this.receive(asMessage('commandResult', value)));
    transport.onResult((value) => this.receive(asMessage('result', value)));
    transport.onNotification((payload) => {
      const batch = Array.isArray(payload) ? readNotificationItems(payload) : null;
      if (batch) batch.items.forEach((item) => this.dispatch(item));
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
    } else message.items.forEach((item) => this.dispatch(item));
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

  private dispatch(item: NotificationItem): void {
    this.listeners.get(item.type)?.forEach((handler) => handler(item));
  }

  private flush(): void {
    this.flushQueued = false;
    const batch = this.outgoing;
    this.outgoing = [];
    if (batch.length === 0) return;
    try {
      this.transport.sendOperations(batch);
    } catch (error) {
      const failure = error instanceof Error ? error : new Error(String(error));
      for (const operation of batch) {
        const handle = operation.handle as number;
        this.operations.get(handle)?.reject(failure);
        this.operations.delete(handle);
      }
    }
  }
}
