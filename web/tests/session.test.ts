import { describe, expect, it } from 'vitest';
import { BridgeClient } from '../src/lib/client';
import type { BridgeTransport } from '../src/lib/host';
import { connectionButtonLabel, connectionProblemText, notRespondingText, readProfiles, WorkbenchSession, type ConnectionState } from '../src/lib/session';

describe('connection button', () => {
  it.each([
    ['disconnected', false, 'Connect'],
    ['error', false, 'Connect'],
    ['connecting', false, 'Connecting'],
    ['reconnecting', false, 'Automatic Retry'],
    ['disconnected', true, 'Automatic Retry'],
    ['connecting', true, 'Automatic Retry'],
    ['connected', true, 'Disconnect'],
    ['connected', false, 'Disconnect'],
  ] as const)('%s, retrying %s: %s', (state, retrying, label) => {
    expect(connectionButtonLabel(state as ConnectionState, retrying)).toBe(label);
  });
});

function sessionWithNative() {
  let notify: (payload: unknown) => void = () => {};
  let answerCommand: (message: unknown) => void = () => {};
  let answerOperation: (message: unknown) => void = () => {};
  const commands: { handle: number; command: string; params: Record<string, unknown> }[] = [];
  const operations: { handle: number; operation: string }[] = [];
  const transport: BridgeTransport = {
    handleBase: 0,
    sendCommand: (c) => void commands.push(c as (typeof commands)[number]),
    sendOperations: (list) => void operations.push(...(list as (typeof operations)[number][])),
    onCommandResult: (handler) => void (answerCommand = handler),
    onResult: (handler) => void (answerOperation = handler),
    onNotification: (handler) => void (notify = handler),
  };
  const session = new WorkbenchSession(new BridgeClient(transport));
  /** Answers the first waiting operation of the name with a Good result. */
  const answer = async (name: string, result: unknown) => {
    for (let i = 0; i < 10 && !operations.some((op) => op.operation === name); ++i) await tick();
    const index = operations.findIndex((op) => op.operation === name);
    if (index < 0) throw new Error(`${name} was not sent`);
    const [op] = operations.splice(index, 1);
    answerOperation({ kind: 'result', payload: { handle: op.handle, serviceResult: 0, result } });
    await tick();
  };
  return { session, commands, answer, notify: (items: unknown[]) => notify(items), answerCommand: (m: unknown) => answerCommand(m) };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('welcome step', () => {
  it.each([
    ['the primary page, welcome not completed', true, { welcomeCompleted: false }, 'welcome'],
    ['the primary page, settings without the member', true, {}, 'welcome'],
    ['the primary page, welcome completed', true, { welcomeCompleted: true }, 'ready'],
    ['another page, welcome not completed', false, { welcomeCompleted: false }, 'ready'],
  ])('%s: %s', async (_case, primary, settings, phase) => {
    const { session, answer } = sessionWithNative();
    const starting = session.start();
    await answer('BeginApplicationStartup', { primary, defaultPkiFolder: '/pki' });
    await answer('GetApplicationSettings', settings);
    await answer('ListConnectionProfiles', { lastSelectedProfileId: '', profiles: [] });
    await starting;
    expect(session.getState().startup).toBe(phase);
  });

  it('stores that the welcome was completed when it is finished', async () => {
    const { session, commands } = sessionWithNative();
    void session.finishWelcome();
    expect(session.getState().startup).toBe('ready');
    expect(commands).toMatchObject([{ command: 'setApplicationSettings', params: { settings: { welcomeCompleted: true } } }]);
  });

  it('stores nothing when the notice of a failed start is closed', () => {
    const { session, commands } = sessionWithNative();
    session.dismissStartupFailure();
    expect(session.getState().startup).toBe('ready');
    expect(commands).toEqual([]);
  });
});

describe('connection problems', () => {
  const url = 'opc.tcp://127.0.0.1:1';
  it.each([
    [0x80ac0000, 'BadConnectionRejected', false, 'The server is not reachable at opc.tcp://127.0.0.1:1: nothing accepted the connection at that address and port.'],
    [0x80ac0000, 'BadConnectionRejected', true, 'The server is not reachable at opc.tcp://127.0.0.1:1: nothing accepted the connection at that address and port. The workbench keeps trying.'],
    [0x808a0000, 'BadNotConnected', false, 'The server is not reachable at opc.tcp://127.0.0.1:1: nothing accepted the connection at that address and port.'],
    [0x800a0000, 'BadTimeout', true, 'No answer from opc.tcp://127.0.0.1:1 in time: the server may be down or the address wrong. The workbench keeps trying.'],
    [0x80830000, 'BadTcpEndpointUrlInvalid', false, 'opc.tcp://127.0.0.1:1 is not an endpoint URL the workbench can connect to.'],
  ])('status %i (%s), retrying %s', (code, name, retrying, text) => {
    expect(connectionProblemText({ code, name }, url, retrying)).toBe(text);
  });

  const own = { file: '/home/u/pki/own/certs/ZenkOrvel.der', sha256: 'ab01'.repeat(16) };
  it.each([
    [0x80130000, 'username', own, `The server refused the workbench's certificate: the server must trust it (add it to the server's trusted certificates), then connect again. The workbench's certificate is /home/u/pki/own/certs/ZenkOrvel.der (SHA-256 ${'AB:01:'.repeat(15)}AB:01).`],
    [0x80130000, 'anonymous', null, "The server refused the workbench's certificate: the server must trust it (add it to the server's trusted certificates), then connect again."],
    [0x801a0000, 'anonymous', { file: 'client.der', sha256: '' }, "A certificate is not trusted: either the workbench does not trust the server's certificate, or the server must trust the workbench's. The workbench's certificate is client.der."],
    [0x801f0000, 'username', null, 'The server refused the user name or password.'],
    [0x80210000, 'username', null, 'The server refused the user name or password.'],
    [0x801f0000, 'certificate', null, 'The server refused the user identity of this connection.'],
  ])('status %i, identity %s: says who refused what', (code, userIdentityType, certificate, text) => {
    expect(connectionProblemText({ code, name: '' }, url, false, { userIdentityType }, certificate)).toBe(text);
  });

  it('forgets an earlier failure once a session comes up, and when a new connect starts', async () => {
    const { session, notify, commands, answerCommand } = sessionWithNative();
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: false, status: 0x80ac0000, statusCodeName: 'BadConnectionRejected' }]);
    expect(session.getState().lastStatus).toEqual({ code: 0x80ac0000, name: 'BadConnectionRejected' });
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false }]);
    expect(session.getState().lastStatus).toBeNull();
    notify([{ type: 'clientState', state: 'disconnected', resourcesInvalidated: true }]);
    expect(session.getState().lastStatus).toBeNull();

    notify([{ type: 'clientState', state: 'error', resourcesInvalidated: false, status: 0x800a0000 }]);
    expect(session.getState().lastStatus?.name).toBe('BadTimeout');
    const connecting = session.connect();
    expect(session.getState().lastStatus).toBeNull();
    answerCommand({ kind: 'commandResult', payload: { handle: commands[0].handle, statusCode: 0, statusCodeName: 'Good' } });
    await connecting;
    expect(session.getState().lastStatus).toBeNull();
  });
});

describe('workbench session', () => {
  it("keeps what the server said of the end until a session is up or a connect starts, and each session's namespaces", async () => {
    const { session, notify, commands, answerCommand } = sessionWithNative();
    const table = ['http://opcfoundation.org/UA/', 'urn:server', 'urn:world'];
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: table }]);
    expect(session.getState()).toMatchObject({ namespaces: table, lastReason: '' });
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x80020000, reason: 'worker pool exhausted' }]);
    expect(session.getState()).toMatchObject({ lastReason: 'worker pool exhausted', namespaces: table });
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: [table[0], 'urn:server', 'urn:other', 'urn:world', 7] }]);
    expect(session.getState()).toMatchObject({ lastReason: '', namespaces: [table[0], 'urn:server', 'urn:other', 'urn:world', ''] });
    notify([{ type: 'clientState', state: 'error', resourcesInvalidated: true, status: 0x80ae0000, reason: 'The server announced its shutdown' }]);
    const connecting = session.connect();
    expect(session.getState().lastReason).toBe('');
    answerCommand({ kind: 'commandResult', payload: { handle: commands[0].handle, statusCode: 0, statusCodeName: 'Good' } });
    await connecting;
  });

  it('follows the connection state and keeps the last failure with its name', () => {
    const { session, notify } = sessionWithNative();
    notify([{ type: 'clientState', state: 'connecting', resourcesInvalidated: false }]);
    expect(session.getState().connection).toBe('connecting');
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 2148139008, statusCodeName: 'BadTimeout' }]);
    expect(session.getState()).toMatchObject({ connection: 'reconnecting', lastStatus: { code: 0x800a0000, name: 'BadTimeout' }, resourcesGeneration: 1 });
    notify([{ type: 'clientState', state: 'teleporting', resourcesInvalidated: false }]);
    expect(session.getState().connection).toBe('error');
  });

  it('shows automatic retry after a connect that retries, until the connection is up', async () => {
    const { session, commands, notify, answerCommand } = sessionWithNative();
    const connecting = session.connect();
    answerCommand({ kind: 'commandResult', payload: { handle: commands[0].handle, statusCode: 0x80050000, statusCodeName: 'BadCommunicationError', retrying: true } });
    await connecting;
    expect(connectionButtonLabel(session.getState().connection, session.getState().retrying)).toBe('Automatic Retry');
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false }]);
    expect(connectionButtonLabel(session.getState().connection, session.getState().retrying)).toBe('Disconnect');
  });

  it('keeps that the server stopped responding while the workbench reconnects, until a session is up', () => {
    const { session, notify } = sessionWithNative();
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false }]);
    expect(session.getState().notResponding).toBe(false);
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x800a0000, statusCodeName: 'BadTimeout', notResponding: true }]);
    expect(session.getState()).toMatchObject({ connection: 'reconnecting', notResponding: true });
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: false }]);
    expect(session.getState().notResponding).toBe(true);
    notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false }]);
    expect(session.getState().notResponding).toBe(false);
    notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x800a0000, notResponding: true }]);
    notify([{ type: 'clientState', state: 'disconnected', resourcesInvalidated: true }]);
    expect(session.getState().notResponding).toBe(false);
  });

  it.each([
    [true, 'opc.tcp://h:4840 is not responding: nothing came back in time, so the connection was given up. The workbench reconnects.'],
    [false, 'opc.tcp://h:4840 is not responding: nothing came back in time, so the connection was given up.'],
  ])('says the server is not responding, reconnecting %s', (retrying, text) => {
    expect(notRespondingText('opc.tcp://h:4840', retrying)).toBe(text);
  });

  it('sends the client configuration as the JSON text of jsonConfig', async () => {
    const { session, commands, answerCommand } = sessionWithNative();
    const security = session.getState().security;
    const configuring = session.configure({ endpointUrl: 'opc.tcp://127.0.0.1:4840', security, saveProfile: false });
    expect(commands[0].command).toBe('setClientConfiguration');
    expect(JSON.parse(commands[0].params.jsonConfig as string)).toEqual({ endpointUrl: 'opc.tcp://127.0.0.1:4840', security, saveProfile: false });
    answerCommand({ kind: 'commandResult', payload: { handle: commands[0].handle, statusCode: 0, statusCodeName: 'Good' } });
    await configuring;
    expect(session.getState().endpointUrl).toBe('opc.tcp://127.0.0.1:4840');
  });

  it('reads saved profiles, filling missing security members with defaults', () => {
    const profiles = readProfiles({
      schemaVersion: 1,
      lastSelectedProfileId: 'p1',
      profiles: [
        { id: 'p1', name: '', endpointUrl: 'opc.tcp://a:4840', security: { messageSecurityMode: 'Sign', trustMode: 7 }, hasStoredPassword: true },
        { id: 5, endpointUrl: 'opc.tcp://b:4840' },
      ],
    });
    expect(profiles.profiles).toHaveLength(1);
    expect(profiles.profiles[0]).toMatchObject({ name: 'opc.tcp://a:4840', hasStoredPassword: true });
    expect(profiles.profiles[0].security).toMatchObject({ messageSecurityMode: 'Sign', trustMode: 'inherit', userIdentityType: 'anonymous' });
  });
});
