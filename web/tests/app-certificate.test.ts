import { describe, expect, it } from 'vitest';
import {
  certificateFormErrors,
  certificateNeed,
  certificateOptions,
  createApplicationCertificate,
  DEFAULT_CERTIFICATE_FORM,
  hasApplicationCertificate,
  ownCertificateIn,
  ownCertificateSource,
} from '../src/lib/app-certificate';
import type { CommandOutcome, OperationOutcome } from '../src/lib/client';
import { defaultSecurity } from '../src/lib/session';

const ownEntry = (fileName: string, error = '') => ({
  fileName,
  subject: 'CN=Zenk Orvel Client',
  issuer: 'CN=Zenk Orvel Client',
  validFrom: '',
  validTo: '',
  sha256: 'ab'.repeat(32),
  error,
  privateKeyFileName: fileName.replace('.der', '-key.pem'),
  applicationUri: 'urn:x:y',
});
const inventory = (own: ReturnType<typeof ownEntry>[]) => ({ root: '/pki', trusted: [], rejected: [], own });

/** A native side that answers from a table and records what the page sent, in order. */
function fakeNative(answers: Record<string, (fields: Record<string, unknown>) => [number, unknown]>) {
  const sent: [string, Record<string, unknown>][] = [];
  return {
    sent,
    client: {
      operation: async <T,>(name: string, fields: Record<string, unknown> = {}): Promise<OperationOutcome<T>> => {
        sent.push([name, fields]);
        const [status, result] = answers[name](fields);
        return { status, statusName: status === 0 ? 'Good' : 'Bad', result: result as T };
      },
      command: async (name: string, params: Record<string, unknown> = {}): Promise<CommandOutcome> => {
        sent.push([name, params]);
        return { status: 0, statusName: 'Good', retrying: false };
      },
    },
  };
}

describe('application certificate', () => {
  it('sends the seven options with the host lists split at commas, trimmed, empty items dropped', () => {
    expect(certificateOptions({ ...DEFAULT_CERTIFICATE_FORM, dnsNames: ' localhost, ,plant ', ipAddresses: '127.0.0.1, ::1,', validityDays: ' 730 ' })).toEqual({
      name: 'Orvel client',
      commonName: 'Zenk Orvel Client',
      organization: 'Zenk Zedazoveze GmbH',
      applicationUri: 'urn:zenk-automation:zenk-orvel:client',
      validityDays: 730,
      dnsNames: ['localhost', 'plant'],
      ipAddresses: ['127.0.0.1', '::1'],
    });
  });

  it('refuses in the form what the PKI store would refuse', () => {
    expect(certificateFormErrors(DEFAULT_CERTIFICATE_FORM)).toEqual({});
    const cases: [Partial<typeof DEFAULT_CERTIFICATE_FORM>, string][] = [
      [{ name: '-' }, 'name'],
      [{ name: 'a.b' }, 'name'],
      [{ name: 'x'.repeat(65) }, 'name'],
      [{ commonName: '' }, 'commonName'],
      [{ commonName: 'a\tb' }, 'commonName'],
      [{ applicationUri: 'no-colon' }, 'applicationUri'],
      [{ applicationUri: 'urn:a b' }, 'applicationUri'],
      [{ validityDays: '0' }, 'validityDays'],
      [{ validityDays: '3651' }, 'validityDays'],
      [{ validityDays: '365.5' }, 'validityDays'],
      [{ dnsNames: 'under_score' }, 'dnsNames'],
      [{ ipAddresses: '256.1.1.1' }, 'ipAddresses'],
      [{ dnsNames: Array.from({ length: 64 }, (_, i) => `h${i}`).join(','), ipAddresses: '127.0.0.1' }, 'dnsNames'],
    ];
    for (const [change, field] of cases) expect(Object.keys(certificateFormErrors({ ...DEFAULT_CERTIFICATE_FORM, ...change })), JSON.stringify(change)).toEqual([field]);
    expect(certificateFormErrors({ ...DEFAULT_CERTIFICATE_FORM, name: 'x'.repeat(64), organization: '', validityDays: '3650' })).toEqual({});
  });

  it('says when a connection needs a certificate: signing, a certificate identity, an encrypted password', () => {
    const security = defaultSecurity();
    const noneEndpoint = (tokenPolicy: string) => ({
      messageSecurityMode: 'None',
      securityPolicyUri: 'http://opcfoundation.org/UA/SecurityPolicy#None',
      userTokens: [{ policyId: 'user', userIdentityType: 'username', securityPolicyUri: tokenPolicy }],
    });
    expect(certificateNeed(security, null)).toBe('');
    expect(certificateNeed({ ...security, messageSecurityMode: 'SignAndEncrypt' }, null)).toMatch(/SignAndEncrypt/);
    expect(certificateNeed({ ...security, userIdentityType: 'certificate' }, null)).not.toBe('');
    const user = { ...security, userIdentityType: 'username', userTokenPolicyId: 'user' };
    expect(certificateNeed(user, noneEndpoint('http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256'))).toMatch(/password/);
    expect(certificateNeed(user, noneEndpoint(''))).toBe('');
    expect(certificateNeed(user, null)).toMatch(/password/);
  });

  it('finds the certificate the settings select only when the folder holds it usable', () => {
    const security = defaultSecurity();
    const settings = { pki: { folderPath: '', certificateFile: 'Orvel-client.der', privateKeyFile: 'Orvel-client-key.pem' } };
    expect(hasApplicationCertificate(security, null, null)).toBe(false);
    expect(hasApplicationCertificate(security, settings, inventory([ownEntry('Orvel-client.der')]))).toBe(true);
    expect(hasApplicationCertificate(security, settings, inventory([]))).toBe(false);
    expect(hasApplicationCertificate(security, settings, inventory([ownEntry('Orvel-client.der', 'expired')]))).toBe(false);
    expect(hasApplicationCertificate({ ...security, applicationCertificateMode: 'selfSigned' }, null, null)).toBe(true);
  });

  it('creates, selects, validates and saves the certificate in that order', async () => {
    const native = fakeNative({
      CreatePkiCertificate: () => [0, { ...inventory([ownEntry('Orvel-client.der')]), createdFile: 'Orvel-client.der' }],
      SelectPkiCertificate: () => [0, { ...inventory([ownEntry('Orvel-client.der')]), selectedFile: 'Orvel-client.der' }],
      ValidatePkiConfiguration: () => [0, { valid: true, error: '', applicationUri: 'urn:x:y', root: '/pki' }],
    });
    const outcome = await createApplicationCertificate(native.client, '', DEFAULT_CERTIFICATE_FORM);
    expect(outcome.ok).toBe(true);
    expect(native.sent.map(([name]) => name)).toEqual(['CreatePkiCertificate', 'SelectPkiCertificate', 'ValidatePkiConfiguration', 'setApplicationSettings']);
    expect(native.sent[0][1]).toMatchObject({ pkiFolderPath: '', options: { name: 'Orvel client', validityDays: 365 } });
    expect(native.sent[1][1]).toEqual({ pkiFolderPath: '', certificateFile: 'Orvel-client.der' });
    expect(native.sent[2][1]).toEqual({ pkiFolderPath: '/pki', certificateFile: 'Orvel-client.der', privateKeyFile: 'Orvel-client-key.pem' });
    expect(native.sent[3][1]).toEqual({ settings: { pki: { folderPath: '', certificateFile: 'Orvel-client.der', privateKeyFile: 'Orvel-client-key.pem' } } });
  });

  it('stops at the first refusal with its message and saves nothing', async () => {
    const taken = fakeNative({
      CreatePkiCertificate: () => [0x80890000, { error: 'PKI: a certificate or private key with this name already exists' }],
    });
    expect(await createApplicationCertificate(taken.client, '', DEFAULT_CERTIFICATE_FORM)).toMatchObject({
      ok: false,
      status: 0x80890000,
      error: 'PKI: a certificate or private key with this name already exists',
    });
    const invalid = fakeNative({
      CreatePkiCertificate: () => [0, { ...inventory([ownEntry('Orvel-client.der')]), createdFile: 'Orvel-client.der' }],
      SelectPkiCertificate: () => [0, { ...inventory([ownEntry('Orvel-client.der')]), selectedFile: 'Orvel-client.der' }],
      ValidatePkiConfiguration: () => [0, { valid: false, error: 'The selected private key does not match the certificate.' }],
    });
    expect(await createApplicationCertificate(invalid.client, '', DEFAULT_CERTIFICATE_FORM)).toMatchObject({ ok: false, error: 'The selected private key does not match the certificate.' });
    expect(invalid.sent.map(([name]) => name)).not.toContain('setApplicationSettings');
  });

  // As the native side picks the certificate a connection presents: the settings' choice where the connection
  // names none (or the self-signed one of the settings' folder), the folder's self-signed one, the connection's file.
  const settingsWith = (folderPath: string, certificateFile: string) => ({ pki: { folderPath, certificateFile, privateKeyFile: 'k.pem' } });
  it.each([
    ['none, settings choose one', { applicationCertificateMode: 'none' }, settingsWith('', 'mine.der'), { folderPath: '', fileName: 'mine.der', path: '' }],
    ['none, settings choose none', { applicationCertificateMode: 'none' }, settingsWith('', ''), null],
    ['self-signed in the settings folder', { applicationCertificateMode: 'selfSigned', pkiFolderPath: '/pki/' }, settingsWith('/pki', 'mine.der'), { folderPath: '/pki', fileName: 'mine.der', path: '' }],
    ['self-signed elsewhere', { applicationCertificateMode: 'selfSigned', pkiFolderPath: '/other' }, settingsWith('/pki', 'mine.der'), { folderPath: '/other', fileName: 'application.der', path: '' }],
    ['self-signed, settings choose none', { applicationCertificateMode: 'selfSigned' }, settingsWith('', ''), { folderPath: '', fileName: 'application.der', path: '' }],
    ['own files', { applicationCertificateMode: 'file', applicationCertificatePath: '/c/client.der' }, settingsWith('', 'mine.der'), { folderPath: '', fileName: '', path: '/c/client.der' }],
  ])('the certificate a connection presents: %s', (_name, security, settings, expected) => {
    expect(ownCertificateSource({ ...defaultSecurity(), ...security }, settings, '/home/u/pki')).toEqual(expected);
  });

  it("names the certificate's file in its folder and its SHA-256 from the folder's inventory", () => {
    const inventory = { root: '/pki', own: [ownEntry('mine.der')], trusted: [], rejected: [] };
    expect(ownCertificateIn({ folderPath: '', fileName: 'mine.der', path: '' }, inventory)).toEqual({ file: '/pki/ApplCerts/own/certs/mine.der', sha256: 'ab'.repeat(32) });
    expect(ownCertificateIn({ folderPath: '', fileName: '', path: '/pki/ApplCerts/own/certs/mine.der' }, inventory)).toEqual({ file: '/pki/ApplCerts/own/certs/mine.der', sha256: 'ab'.repeat(32) });
    expect(ownCertificateIn({ folderPath: '', fileName: '', path: '/c/client.der' }, inventory)).toEqual({ file: '/c/client.der', sha256: '' });
    expect(ownCertificateIn({ folderPath: '', fileName: 'mine.der', path: '' }, null)).toEqual({ file: 'mine.der', sha256: '' });
  });
});
