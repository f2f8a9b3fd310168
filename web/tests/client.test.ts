import { describe, expect, it } from 'vitest';
import { BridgeClient, failureOf, MAX_ORDINARY_MESSAGE_BYTES, MAX_PAGE_MESSAGE_BYTES, OperationTooLargeError } from '../src/lib/client';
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

/** The UTF-8 bytes of what the host receives for one operation alone: the bootstrap's message in its envelope. */
const hostEnvelopeBytes = (operation: Record<string, unknown>) =>
  new TextEncoder().encode(JSON.stringify({ channel: 'zenkNative', message: JSON.stringify({ kind: 'operations', payload: [operation] }) })).length;

describe('operations above the host message limit', () => {
  const handle = 8589934593; // the first handle of fakeTransport's window: its digits count in the size

  it('refuses an 800 KB ByteString write before sending, with BadRequestTooLarge and the sizes', async () => {
    const fake = fakeTransport();
    const client = new BridgeClient(fake.transport);
    const bytes = new Uint8Array(4095).map((_, i) => (i * 37) & 0xff); // 200 times: 819,000 bytes
    const valueJson = JSON.stringify({ UaType: 15, Value: btoa(String.fromCharCode(...bytes)).repeat(200) });
    const write = client.operation('WriteTypedValue', { nodeId: 'ns=2;s=Blob', attributeId: 13, dataTypeId: 'ns=0;i=15', valueJson });
    await expect(write).rejects.toBeInstanceOf(OperationTooLargeError);
    const failure = failureOf(await write.catch((error: unknown) => error));
    expect(failure).toMatchObject({ code: 0x80b80000, name: 'BadRequestTooLarge' });
    expect(failure.text).toMatch(/^WriteTypedValue was not sent: its request takes [\d,]+ bytes, more than the 1 MiB the program accepts in one message$/);
    await tick();
    expect(fake.sent).toEqual([]);
    expect(client.pendingCount).toBe(0);
    // The next operation goes out as usual.
    void client.operation('Read', {});
    await tick();
    expect(fake.sent).toHaveLength(1);
  });

  // Each padding character costs its own bytes in the envelope: 1, 2 (UTF-8), 4 (a quote escaped twice), 4 (astral).
  it.each([['x'], ['é'], ['"'], ['😀']])('sends a request of exactly the limit and refuses one more, padded with %j', async (pad) => {
    const fields = (n: number) => ({ nodeId: 'ns=2;s=Blob', valueJson: pad.repeat(n) });
    const base = hostEnvelopeBytes({ ...fields(0), handle, operation: 'WriteTypedValue' });
    const cost = hostEnvelopeBytes({ ...fields(1), handle, operation: 'WriteTypedValue' }) - base;
    const most = Math.floor((MAX_ORDINARY_MESSAGE_BYTES - base) / cost);
    expect(hostEnvelopeBytes({ ...fields(most), handle, operation: 'WriteTypedValue' })).toBeLessThanOrEqual(MAX_ORDINARY_MESSAGE_BYTES);

    const fits = makeClient();
    void fits.client.operation('WriteTypedValue', fields(most));
    await tick();
    expect(fits.fake.sent).toHaveLength(1);

    const over = makeClient();
    await expect(over.client.operation('WriteTypedValue', fields(most + 1))).rejects.toThrow(/was not sent/);
    await tick();
    expect(over.fake.sent).toEqual([]);
  });

  it('lets value encoding conversions through up to the bulk limit, alone in their message', async () => {
    const { fake, client } = makeClient();
    void client.operation('Read', {});
    void client.operation('ConvertValueEncoding', { value: 'A'.repeat(2 * MAX_ORDINARY_MESSAGE_BYTES) });
    void client.operation('Read', {});
    await tick();
    expect(fake.sent.map((message) => (message.payload as { operation: string }[]).map((op) => op.operation))).toEqual([
      ['Read'],
      ['ConvertValueEncoding'],
      ['Read'],
    ]);
    await expect(client.operation('ConvertValueEncoding', { value: 'A'.repeat(MAX_PAGE_MESSAGE_BYTES) })).rejects.toThrow(
      'more than the 32 MiB the program accepts in one message',
    );
  }, 30_000);
});

function makeClient() {
  const fake = fakeTransport();
  return { fake, client: new BridgeClient(fake.transport) };
}
