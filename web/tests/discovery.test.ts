import { describe, expect, it } from 'vitest';
import {
  emptyRegistration,
  listItems,
  networkQueryRequest,
  nextRecordId,
  readConfigurationResults,
  readNetworkAnswer,
  registrationProblems,
  registrationRequest,
} from '../src/lib/discovery';
import { statusName } from '../src/lib/status-code';

const url = 'opc.tcp://lds:4840';

describe('servers on the network', () => {
  it.each([
    [{ startingRecordId: '0', maxRecordsToReturn: '0', capabilities: '' }, { startingRecordId: 0, maxRecordsToReturn: 0, serverCapabilityFilter: [] }],
    [{ startingRecordId: '12', maxRecordsToReturn: '50', capabilities: 'DA, HD,,' }, { startingRecordId: 12, maxRecordsToReturn: 50, serverCapabilityFilter: ['DA', 'HD'] }],
    [{ startingRecordId: '4294967295', maxRecordsToReturn: '1', capabilities: 'LDS' }, { startingRecordId: 4294967295, maxRecordsToReturn: 1, serverCapabilityFilter: ['LDS'] }],
  ])('asks with %o', (query, request) => {
    expect(networkQueryRequest(url, query)).toEqual({ ok: true, request: { endpointUrl: url, ...request } });
  });

  it.each([
    ['4294967296', '0'],
    ['-1', '0'],
    ['0', 'all'],
    ['', '0'],
  ])('refuses record id %s with count %s', (startingRecordId, maxRecordsToReturn) => {
    expect(networkQueryRequest(url, { startingRecordId, maxRecordsToReturn, capabilities: '' }).ok).toBe(false);
  });

  it('reads the records and where the next page starts', () => {
    const answer = readNetworkAnswer({
      lastCounterResetTime: '2026-01-01T00:00:00.0000000Z',
      servers: [
        { recordId: 3, serverName: 'A', discoveryUrl: 'opc.tcp://a:4840', serverCapabilities: ['DA'] },
        { recordId: 9, serverName: 'B', discoveryUrl: 'opc.tcp://b:4840', serverCapabilities: ['HD', 7] },
        'junk',
      ],
    });
    expect(answer.servers.map((s) => [s.recordId, s.serverCapabilities])).toEqual([
      [3, ['DA']],
      [9, ['HD']],
    ]);
    expect(nextRecordId(answer.servers)).toBe(10);
    expect(nextRecordId([])).toBeNull();
    expect(nextRecordId([{ recordId: 4294967295, serverName: '', discoveryUrl: '', serverCapabilities: [] }])).toBeNull();
    expect(readNetworkAnswer(null)).toEqual({ lastCounterResetTime: '', servers: [] });
  });
});

describe('server registration', () => {
  const form = { ...emptyRegistration(), serverUri: 'urn:x', productUri: 'urn:p', serverName: 'X', discoveryUrls: 'opc.tcp://x:1\nopc.tcp://x:2' };

  it('asks for the fields a registration needs', () => {
    expect(Object.keys(registrationProblems(emptyRegistration(), false)).sort()).toEqual(['discoveryUrls', 'productUri', 'serverName', 'serverUri']);
    expect(registrationProblems(form, true)).toEqual({});
    expect(Object.keys(registrationProblems({ ...form, mdnsServerName: 'm'.repeat(64) }, true))).toEqual(['mdnsServerName']);
    expect(registrationProblems({ ...form, mdnsServerName: 'm'.repeat(63) }, true)).toEqual({});
    // Bytes, not characters: 32 two-byte characters are 64 bytes.
    expect(Object.keys(registrationProblems({ ...form, mdnsServerName: 'é'.repeat(32) }, true))).toEqual(['mdnsServerName']);
  });

  it('sends the registered server, and the mDNS configuration only with RegisterServer2 and a name', () => {
    const plain = registrationRequest(url, { ...form, mdnsServerName: 'X', capabilities: 'DA' }, false);
    expect(plain).toEqual({
      endpointUrl: url,
      server: {
        serverUri: 'urn:x',
        productUri: 'urn:p',
        serverNames: [{ locale: 'en', text: 'X' }],
        serverType: 'Server',
        gatewayServerUri: '',
        discoveryUrls: ['opc.tcp://x:1', 'opc.tcp://x:2'],
        semaphoreFilePath: '',
        isOnline: true,
      },
    });
    expect(registrationRequest(url, { ...form, mdnsServerName: 'X', capabilities: 'DA, HD' }, true).mdnsConfiguration).toEqual({
      mdnsServerName: 'X',
      serverCapabilities: ['DA', 'HD'],
    });
    expect(registrationRequest(url, form, true).mdnsConfiguration).toBeUndefined();
  });

  it('reads the configuration results', () => {
    expect(readConfigurationResults({ configurationResults: [0, 0x80000000, 'x'] })).toEqual([0, 0x80000000]);
    expect(readConfigurationResults({})).toEqual([]);
    expect(listItems(' a ,\n b,')).toEqual(['a', 'b']);
  });

  it('names the status of a cancelled wait', () => {
    expect(statusName(0x802c0000)).toBe('BadRequestCancelledByClient');
    expect(statusName(0x806f0000)).toBe('BadNoMatch');
  });
});
