// @vitest-environment jsdom
// The SecureChannel and Session Info panes: readable labels, and the server certificate named by SHA-1 and by
// SHA-256 in the form the PKI lists use.
import { expect, test } from 'vitest';
import { connectionInfoRows } from '../../src/ui/ToolPanes';

const sha1 = '0123456789ABCDEF0123456789ABCDEF01234567';
const sha256 = 'ab'.repeat(32);

test('secure channel rows carry labels and both thumbprints', () => {
  const rows = new Map(
    connectionInfoRows({
      state: 'Open',
      requestedLifetimeMs: 3600000,
      nextRenewalAt: null,
      serverCertificate: { subject: 'CN=Server', thumbprint: sha1, thumbprintAlgorithm: 'SHA-1', sha256, keySizeBits: 2048 },
    }),
  );
  expect([...rows.keys()]).toEqual([
    'State',
    'Requested lifetime (ms)',
    'Next renewal at',
    'Server certificate subject',
    'Server certificate SHA-1',
    'Server certificate SHA-256',
    'Server certificate key size (bits)',
  ]);
  expect(rows.get('Server certificate SHA-256')).toBe(`${'AB:'.repeat(31)}AB`);
  expect(rows.get('Server certificate SHA-1')).toMatch(/^01:23:45:67:89:AB:CD:EF:/);
  expect(rows.get('Next renewal at')).toBe('—');
});

test('session rows name the user token policy', () => {
  const rows = new Map(connectionInfoRows({ userTokenPolicyId: 'username_basic256Sha256', authenticationSecurityPolicyUri: 'http://x#Basic256Sha256' }));
  expect(rows.get('User token policy id')).toBe('username_basic256Sha256');
  expect(rows.get('User token security policy')).toBe('http://x#Basic256Sha256');
});
