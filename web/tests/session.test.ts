import { describe, expect, it } from 'vitest';
import { BridgeClient } from '../src/lib/client';
import type { BridgeTransport } from '../src/lib/host';
import { connectionButtonLabel, readProfiles, WorkbenchSession, type ConnectionState } from '../src/lib/session';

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
  const commands: { handle: number; command: string; params: Record<string, unknown> }[] = [];
  const transport: BridgeTransport = {
    handleBase: 0,
    sendCommand: (c) => void commands.push(c as (typeof commands)[number]),
    sendOperations: () => {},
    onCommandResult: (handler) => void (answerCommand = handler),
    onResult: () => {},
    onNotification: (handler) => void (notify = handler),
  };
  const session = new WorkbenchSession(new BridgeClient(transport));
  return { session, commands, notify: (items: unknown[]) => notify(items), answerCommand: (m: unknown) => answerCommand(m) };
}

describe('workbench session', () => {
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
