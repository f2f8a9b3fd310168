import { describe, expect, it } from 'vitest';
import { base64Bytes, certificateNamesHost, endpointHost, groupedFingerprint, readCertificate } from '../src/lib/certificate';

// openssl req -x509 -newkey ec -subj "/CN=Plant Server/O=Zenk Tests" -days 30 -set_serial 7
//   -addext "subjectAltName=URI:urn:plant:server,DNS:plant.local,DNS:localhost,IP:127.0.0.1,IP:::1,IP:fe80::1:2"
const PLANT_SERVER =
  'MIIB+zCCAaGgAwIBAgIBBzAKBggqhkjOPQQDAjAsMRUwEwYDVQQDDAxQbGFudCBTZXJ2ZXIxEzARBgNVBAoMClplbmsgVGVzdHMw' +
  'HhcNMjYxMjE4MDc1NDAzWhcNMjcwMTE3MDc1NDAzWjAsMRUwEwYDVQQDDAxQbGFudCBTZXJ2ZXIxEzARBgNVBAoMClplbmsgVGVz' +
  'dHMwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASxxLPCVuzX23zva9jgkE305nmuP5QfE6bfHUSt46TTdDkkk/1uFoSV+TDx268U' +
  'J5xXtT5UDyWFzrx2tQSklX3xo4GzMIGwMB0GA1UdDgQWBBSWU8OrNh+mh4vwTcDi2yxbggnzzjAfBgNVHSMEGDAWgBSWU8OrNh+m' +
  'h4vwTcDi2yxbggnzzjAPBgNVHRMBAf8EBTADAQH/MF0GA1UdEQRWMFSGEHVybjpwbGFudDpzZXJ2ZXKCC3BsYW50LmxvY2Fsggls' +
  'b2NhbGhvc3SHBH8AAAGHEAAAAAAAAAAAAAAAAAAAAAGHEP6AAAAAAAAAAAAAAAABAAIwCgYIKoZIzj0EAwIDSAAwRQIhAL5nJsbk' +
  'u4uHy7xnjz2VDUbKKBoWie6iyDzN6UP5KMkDAiADJOYt3E7zeUIXXPs3EBBTBG8tq9N8JueGtv8mPVobyg==';

describe('server certificate', () => {
  it('reads subject, issuer, validity and every kind of alternative name', () => {
    const details = readCertificate(base64Bytes(PLANT_SERVER));
    expect(details.subject).toBe('CN=Plant Server, O=Zenk Tests');
    expect(details.issuer).toBe(details.subject);
    expect(details.validFrom).toBe('2026-12-18T07:54:03Z');
    expect(details.validTo).toBe('2027-01-17T07:54:03Z');
    expect(details.dnsNames).toEqual(['plant.local', 'localhost']);
    expect(details.ipAddresses).toEqual(['127.0.0.1', '::1', 'fe80::1:2']);
    expect(details.uris).toEqual(['urn:plant:server']);
  });

  it('refuses bytes that are not a certificate with a message, never with a wrong answer', () => {
    const bytes = base64Bytes(PLANT_SERVER);
    expect(() => readCertificate(bytes.subarray(0, 100))).toThrow(/ends early/);
    expect(() => readCertificate(new Uint8Array([0x02, 0x01, 0x00]))).toThrow(/no structure/);
    expect(() => base64Bytes('not base64!')).toThrow(/Base64/);
  });

  it('checks the URL host against the names as the connection does', () => {
    const details = readCertificate(base64Bytes(PLANT_SERVER));
    const table: [string, string, boolean][] = [
      ['opc.tcp://localhost:4840', 'localhost', true],
      ['opc.tcp://PLANT.local:4840/path', 'PLANT.local', true],
      ['opc.tcp://127.0.0.1:4840', '127.0.0.1', true],
      ['opc.tcp://[::1]:4840', '::1', true],
      ['opc.tcp://10.0.0.5:4840', '10.0.0.5', false],
      ['opc.tcp://other.local', 'other.local', false],
    ];
    for (const [url, host, named] of table) {
      expect(endpointHost(url)).toBe(host);
      expect(certificateNamesHost(details, host)).toBe(named);
    }
    expect(certificateNamesHost({ ...details, dnsNames: ['*.plant.local'] }, 'a.plant.local')).toBe(true);
    expect(certificateNamesHost({ ...details, dnsNames: ['*.plant.local'] }, 'a.b.plant.local')).toBe(false);
    expect(endpointHost('not a url')).toBe('');
  });

  it('groups a fingerprint as viewers show it', () => {
    expect(groupedFingerprint('7b4725')).toBe('7B:47:25');
  });
});
