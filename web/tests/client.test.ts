import { describe, expect, it } from 'vitest';
import { BridgeClient } from '../src/lib/client';
import type { BridgeTransport } from '../src/lib/host';

/** A transport that records what the page sends and lets the test answer as the native side. */
function fakeTransport(handleBase = 8589934592) {
  const sent: { kind: string; payload: unknown }[] = [];
  const handlers: Record<string, (value: unknown) => void> = {};
  let fail = false;
  const transport: BridgeTransport = {
    handleBase,
    sendCommand: (command) => {
      if (fail) throw new Error('The native Zenk\\Orvel bridge is unavailable');
      sent.push({ kind: 'command', payload: command });
    },
    sendOperations: (operations) => {
      if (fail) throw new Error('The native Zenk\\Orvel bridge is unavailable');
      sent.push({ kind: 'operations', payload: operations });
    },
    onCommandResult: (handler) => void (handlers.commandResult = handler),
    onResult: (handler) => void (handlers.result = handler),
    onNotification: (handler) => void (handlers.notification = handler),
  };
  return { transport, sent, handlers, setFailing: (value: boolean) => void (fail = value) };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('BridgeClient', () => {
  it('sends the operations of one task in one message, with handles from the window base', async () => {
    const fake = fakeTransport();
    const client = new BridgeClient(fake.transport);
    const first = client.operation('Read', { maxAge: 0 });
    const second = client.operation('GetConnectionInfo');
    await tick();
    expect(fake.sent).toEqual([
      {
        kind: 'operations',
        payload: [
          { maxAge: 0, handle: 8589934593, operation: 'Read' },
          { handle: 8589934594, operation: 'GetConnectionInfo' },
        ],
      },
    ]);
    // Replies in any order settle their own operation; the whole message or the payload alone is accepted.
    fake.handlers.result({ kind: 'result', payload: { handle: 8589934594, serviceResult: 0, result: { state: 'connected' } } });
    fake.handlers.result({ handle: 8589934593, serviceResult: 0x80340000 });
    await expect(second).resolves.toEqual({ status: 0, statusName: 'Good', result: { state: 'connected' } });
    await expect(first).resolves.toEqual({ status: 0x80340000, statusName: 'BadNodeIdUnknown', result: undefined });
    expect(client.pendingCount).toBe(0);
  });

  it('splits the operations of one task into messages the host admits, in order', async () => {
    const fake = fakeTransport();
    const client = new BridgeClient(fake.transport);
    const nodeId = `ns=2;s=${'x'.repeat(1000)}`;
    for (let i = 0; i < 2000; ++i) void client.operation('CreateMonitoredItems', { itemToMonitor: { nodeId } });
    await tick();
    expect(fake.sent.length).toBeGreaterThan(1);
    const sizes = fake.sent.map((message) => new TextEncoder().encode(JSON.stringify(JSON.stringify(message))).length);
    expect(Math.max(...sizes)).toBeLessThan(1_048_576);
    const handles = fake.sent.flatMap((message) => (message.payload as { handle: number }[]).map((op) => op.handle));
    expect(handles).toEqual(Array.from({ length: 2000 }, (_, i) => 8589934593 + i));
  });

  it('hands the items of a type to a batch listener once per message, in order, beside the item listeners', () => {
    const fake = fakeTransport();
    const client = new BridgeClient(fake.transport);
    const batches: unknown[][] = [];
    const logs: unknown[] = [];
    client.onBatch('dataChange', (items) => batches.push(items.map((item) => item.monitoredItem)));
    client.on('log', (item) => logs.push(item.message));
    fake.handlers.notification([
      { type: 'dataChange', monitoredItem: 1, value: 1 },
      { type: 'log', message: 'a' },
      { type: 'dataChange', monitoredItem: 2, value: 2 },
    ]);
    fake.handlers.notification([{ type: 'log', message: 'b' }]);
    expect(batches).toEqual([[1, 2]]);
    expect(logs).toEqual(['a', 'b']);
  });

  it('ignores results for handles it does not wait for and malformed results', async () => {
    const fake = fakeTransport(0);
    const client = new BridgeClient(fake.transport);
    const pending = client.operation('Browse', {});
    await tick();
    fake.handlers.result({ kind: 'result', payload: { handle: 99, serviceResult: 0 } });
    fake.handlers.result({ kind: 'result', payload: { handle: '1', serviceResult: 0 } });
    expect(client.pendingCount).toBe(1);
    fake.handlers.result({ kind: 'result', payload: { handle: 1, serviceResult: 0, result: {} } });
    await expect(pending).resolves.toMatchObject({ status: 0 });
  });

  it('completes a command with its name and the retrying flag', async () => {
    const fake = fakeTransport(0);
    const client = new BridgeClient(fake.transport);
    const connect = client.command('connect');
    expect(fake.sent[0]).toEqual({ kind: 'command', payload: { handle: 1, command: 'connect', params: {} } });
    fake.handlers.commandResult({
      kind: 'commandResult',
      payload: { handle: 1, statusCode: 0x80050000, statusCodeName: 'BadCommunicationError', retrying: true },
    });
    await expect(connect).resolves.toEqual({ status: 0x80050000, statusName: 'BadCommunicationError', retrying: true });
  });

  it('rejects at once when the bridge is unavailable', async () => {
    const fake = fakeTransport(0);
    fake.setFailing(true);
    const client = new BridgeClient(fake.transport);
    await expect(client.command('connect')).rejects.toThrow('bridge is unavailable');
    const operation = client.operation('Read', {});
    await expect(operation).rejects.toThrow('bridge is unavailable');
    expect(client.pendingCount).toBe(0);
  });

  it('hands notification items to the listeners of their type, and drops a batch with an unknown item', () => {
    const fake = fakeTransport(0);
    const client = new BridgeClient(fake.transport);
    const states: unknown[] = [];
    const stop = client.on('clientState', (item) => states.push(item.state));
    fake.handlers.notification([{ type: 'clientState', state: 'connecting' }, { type: 'log' }, { type: 'clientState', state: 'connected' }]);
    fake.handlers.notification([{ type: 'clientState', state: 'error' }, { type: 'bogus' }]);
    stop();
    fake.handlers.notification([{ type: 'clientState', state: 'disconnected' }]);
    expect(states).toEqual(['connecting', 'connected']);
  });
});
