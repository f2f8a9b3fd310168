import { describe, expect, it } from 'vitest';
import { errorMessage, readInventory, rejectedFolder, settingsPkiFolder } from '../src/lib/pki';

describe('PKI inventory', () => {
  it('reads the three lists with every field a string', () => {
    const inventory = readInventory({
      root: '/home/u/.config/zenk-orvel/pki',
      trusted: [],
      rejected: [{ fileName: 'server.der', subject: 'CN=Server', sha256: 'ab'.repeat(32), error: 7 }],
      own: [{ fileName: 'own.der', privateKeyFileName: 'own.pem' }],
    });
    expect(inventory?.root).toBe('/home/u/.config/zenk-orvel/pki');
    expect(inventory?.rejected[0]).toMatchObject({ subject: 'CN=Server', error: '', validTo: '' });
    expect(inventory?.own[0].privateKeyFileName).toBe('own.pem');
    expect(inventory?.trusted).toEqual([]);
  });

  it('reads a cancelled folder choice and an error document as no inventory', () => {
    expect(readInventory({ cancelled: true })).toBeNull();
    expect(readInventory({ error: 'The folder cannot be created' })).toBeNull();
    expect(errorMessage({ error: 'The folder cannot be created' })).toBe('The folder cannot be created');
    expect(errorMessage({})).toBe('');
  });

  it('takes the folder from the settings when they name one', () => {
    expect(settingsPkiFolder({ pki: { folderPath: '/srv/pki' } })).toBe('/srv/pki');
    expect(settingsPkiFolder({ pki: {} })).toBe('');
    expect(settingsPkiFolder(null)).toBe('');
  });
});

describe('rejected folder', () => {
  it.each([
    ['/home/u/pki', '/home/u/pki/ApplCerts/rejected/certs'],
    ['/home/u/pki/', '/home/u/pki/ApplCerts/rejected/certs'],
    ['C:\\Users\\u\\pki', 'C:\\Users\\u\\pki\\ApplCerts\\rejected\\certs'],
  ])('below %s', (root, folder) => {
    expect(rejectedFolder(root)).toBe(folder);
  });
});
