import { describe, expect, it } from 'vitest';
import { endpointUrlProblem } from '../src/lib/endpoint-url';

describe('endpoint URL check', () => {
  it.each(['opc.tcp://localhost:4840', 'opc.tcp://127.0.0.1:48010/UA/Server', 'opc.tcp://[::1]:4840', 'opc.tcp://plc-7', ' opc.tcp://host:1 '])(
    'accepts %s',
    (url) => expect(endpointUrlProblem(url)).toBe(''),
  );

  it.each([
    ['http://127.0.0.1:4840', 'An endpoint URL has the form opc.tcp://host:port'],
    ['opc.tcp://', 'An endpoint URL has the form opc.tcp://host:port'],
    ['opc.tcp://host name:4840', 'An endpoint URL has the form opc.tcp://host:port'],
    ['opc.tcp://host:port', 'An endpoint URL has the form opc.tcp://host:port'],
    ['opc.tcp://::1:4840', 'An endpoint URL has the form opc.tcp://host:port'],
    ['opc.tcp://host:65536', 'The port is 1 to 65535'],
    ['opc.tcp://host:0', 'The port is 1 to 65535'],
  ])('refuses %s', (url, problem) => expect(endpointUrlProblem(url)).toBe(problem));
});
