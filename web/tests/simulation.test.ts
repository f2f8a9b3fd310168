import { describe, expect, it } from 'vitest';
import { newLogLines, readingOf, readSimulationState, speedPosition, validPort } from '../src/lib/simulation';

const state = {
  type: 'simulationState',
  status: 'running',
  port: 4840,
  speed: 1,
  allowRemote: false,
  endpointUrl: 'opc.tcp://localhost:4840',
  remoteUrls: [],
  error: '',
  logSequence: 7,
  logs: ['five', 'six', 'seven'],
};

describe('simulation state', () => {
  it('reads the supervisor message and refuses a wrong member', () => {
    expect(readSimulationState(state)?.logs).toEqual(['five', 'six', 'seven']);
    for (const broken of [{ status: 'paused' }, { port: '4840' }, { logs: [1] }, { remoteUrls: null }, { logSequence: undefined }])
      expect(readSimulationState({ ...state, ...broken })).toBeNull();
  });

  it('numbers log lines by the sequence and gives only the new ones', () => {
    const read = readSimulationState(state)!;
    expect(newLogLines(read, 0).map((l) => l.number)).toEqual([5, 6, 7]);
    expect(newLogLines(read, 6)).toEqual([{ number: 7, text: 'seven' }]);
    expect(newLogLines(read, 7)).toEqual([]);
    // Lines dropped from the front of a full log are not seen again after a restart clears it.
    expect(newLogLines({ ...read, logs: [], logSequence: 7 }, 7)).toEqual([]);
  });
});

describe('simulation readings and settings', () => {
  it.each([
    [1, 0], [0.1, 0], [3, 0], [4, 1], [10, 1], [30, 1], [40, 2], [100, 2], [Number.NaN, 0], [-1, 0],
  ])('speed %s is slider position %s', (speed, position) => expect(speedPosition(speed)).toBe(position));

  it.each([
    ['{"UaType":11,"Value":85}', 85],
    ['{"UaType":1,"Value":true}', true],
    ['{"UaType":12,"Value":"Idle"}', 'Idle'],
    ['{"UaType":11}', undefined],
    ['BadNodeIdUnknown (0x80340000)', undefined],
    [undefined, undefined],
  ])('value text %s reads %s', (text, value) => expect(readingOf(text)).toBe(value));

  it.each([
    ['4840', 4840], ['1024', 1024], ['65535', 65535], ['1023', null], ['65536', null], ['48 40', null], ['4840.0', null], ['', null],
  ])('port text %j is %s', (text, port) => expect(validPort(text)).toBe(port));
});
