import { describe, expect, it } from 'vitest';
import { HandleAllocator, readNativeMessage } from '../src/lib/messages';

describe('readNativeMessage', () => {
  const accepted: [string, unknown][] = [
    ['{"kind":"commandResult","payload":{"handle":5,"statusCode":0}}', { kind: 'commandResult', handle: 5, statusCode: 0, retrying: false }],
    [
      '{"kind":"commandResult","payload":{"handle":5,"statusCode":0,"statusCodeName":"Good","retrying":true}}',
      { kind: 'commandResult', handle: 5, statusCode: 0, statusCodeName: 'Good', retrying: true },
    ],
    ['{"kind":"result","payload":{"handle":7,"serviceResult":0,"result":[1]}}', { kind: 'result', handle: 7, serviceResult: 0, result: [1] }],
    ['{"kind":"result","payload":{"handle":7,"serviceResult":2147942400}}', { kind: 'result', handle: 7, serviceResult: 0x80070000 }],
    ['{"kind":"result","payload":{"handle":9007199254740991,"serviceResult":4294967295}}', { kind: 'result', handle: 2 ** 53 - 1, serviceResult: 0xffffffff }],
    ['{"kind":"notification","payload":[]}', { kind: 'notification', items: [] }],
    [
      '{"kind":"notification","payload":[{"type":"clientState","state":"connected"},{"type":"log"}]}',
      { kind: 'notification', items: [{ type: 'clientState', state: 'connected' }, { type: 'log' }] },
    ],
  ];
  it.each(accepted)('accepts %s', (text, expected) => {
    expect(readNativeMessage(text)).toEqual(expected);
  });

  const dropped = [
    'not json',
    '[]',
    '{"kind":"CommandResult","payload":{"handle":5,"statusCode":0}}',
    '{"kind":"commandResult","payload":{"handle":-1,"statusCode":0}}',
    '{"kind":"commandResult","payload":{"handle":1.5,"statusCode":0}}',
    '{"kind":"commandResult","payload":{"handle":9007199254740992,"statusCode":0}}',
    '{"kind":"commandResult","payload":{"handle":"5","statusCode":0}}',
    '{"kind":"commandResult","payload":{"handle":5,"statusCode":4294967296}}',
    '{"kind":"commandResult","payload":{"handle":5,"statusCode":-2147483648}}',
    '{"kind":"commandResult","payload":{"handle":5,"statusCode":0,"statusCodeName":3}}',
    '{"kind":"commandResult","payload":{"handle":5,"statusCode":0,"retrying":false}}',
    '{"kind":"result","payload":{"handle":7}}',
    '{"kind":"result","payload":[7,0]}',
    '{"kind":"notification","payload":{}}',
    '{"kind":"notification","payload":[{"type":"clientState"},{"type":"unknownKind"}]}',
    '{"kind":"notification","payload":[{"state":"connected"}]}',
    '{"kind":"notification","payload":[5]}',
  ];
  it.each(dropped)('drops %s', (text) => {
    expect(readNativeMessage(text)).toBeNull();
  });
});

describe('HandleAllocator', () => {
  it('numbers from the base upwards and stops before the next window slice', () => {
    const handles = new HandleAllocator(4294967296);
    expect([handles.take(), handles.take()]).toEqual([4294967297, 4294967298]);
  });

  it('refuses a base that is not an exact handle', () => {
    expect(() => new HandleAllocator(2 ** 53)).toThrow(RangeError);
    expect(() => new HandleAllocator(-1)).toThrow(RangeError);
  });

  it('throws once the slice of 2^32 handles is used up', () => {
    const handles = new HandleAllocator(0);
    (handles as unknown as { next: number }).next = 2 ** 32 - 1;
    expect(handles.take()).toBe(2 ** 32 - 1);
    expect(() => handles.take()).toThrow(RangeError);
  });
});
