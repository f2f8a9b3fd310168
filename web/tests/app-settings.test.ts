import { describe, expect, it } from 'vitest';
import { appSettingsDocument, appSettingsErrors, readAppSettings, recentProfiles, type AppSettingsForm } from '../src/lib/app-settings';

const stored = {
  schemaVersion: 1,
  welcomeCompleted: true,
  checkForUpdatesOnStartup: false,
  serverTrustMode: 'pkiFolder',
  appearance: 'dark',
  clientDescription: { applicationName: 'Zenk\\Orvel Client', applicationNameLocale: 'en', productUri: 'https://example.invalid/orvel', applicationUri: 'urn:zenk-automation:zenk-orvel:client' },
  historyLimit: 7,
  pki: { folderPath: '', certificateFile: '', privateKeyFile: '' },
};

describe('application settings form', () => {
  it('reads the document and writes back only the members it edits', () => {
    const form = readAppSettings(stored);
    expect(appSettingsErrors(form)).toEqual({});
    expect(appSettingsDocument(form)).toEqual({
      checkForUpdatesOnStartup: false,
      serverTrustMode: 'pkiFolder',
      appearance: 'dark',
      clientDescription: stored.clientDescription,
      historyLimit: 7,
    });
  });

  it('starts from the defaults where the document has no usable member', () => {
    expect(readAppSettings({ historyLimit: '9', appearance: 3 })).toMatchObject({ historyLimit: '5', appearance: 'system', serverTrustMode: 'pkiFolder', checkForUpdatesOnStartup: true });
  });

  const cases: [string, Partial<AppSettingsForm>, keyof AppSettingsForm][] = [
    ['history limit 0', { historyLimit: '0' }, 'historyLimit'],
    ['history limit 21', { historyLimit: '21' }, 'historyLimit'],
    ['history limit 2.5', { historyLimit: '2.5' }, 'historyLimit'],
    ['blank application name', { applicationName: '   ' }, 'applicationName'],
    ['locale with a space', { applicationNameLocale: 'en US' }, 'applicationNameLocale'],
    ['locale too long', { applicationNameLocale: 'a'.repeat(129) }, 'applicationNameLocale'],
    ['product URI without a colon', { productUri: 'example' }, 'productUri'],
    ['application URI with a space', { applicationUri: 'urn:a b' }, 'applicationUri'],
    ['unknown trust mode', { serverTrustMode: 'trustAll' }, 'serverTrustMode'],
    ['unknown appearance', { appearance: 'blue' }, 'appearance'],
  ];
  it.each(cases)('refuses %s', (_, change, field) => {
    const errors = appSettingsErrors({ ...readAppSettings(stored), ...change });
    expect(Object.keys(errors)).toEqual([field]);
  });

  it('accepts the limits of the history and an empty locale', () => {
    for (const historyLimit of ['1', '20'])
      expect(appSettingsErrors({ ...readAppSettings(stored), historyLimit, applicationNameLocale: '' })).toEqual({});
  });
});

describe('the connection history', () => {
  const profiles = Array.from({ length: 8 }, (_, i) => ({ id: `p${i}` }));
  it.each([
    ['the stored limit', { historyLimit: 3 }, '', ['p0', 'p1', 'p2']],
    ['the default of 5', {}, '', ['p0', 'p1', 'p2', 'p3', 'p4']],
    ['the selected profile beyond the limit', { historyLimit: 2 }, 'p6', ['p0', 'p1', 'p6']],
    ['a limit above the list', { historyLimit: 20 }, 'p1', profiles.map((p) => p.id)],
  ])('lists the most recent connections up to %s', (_, settings, selected, ids) => {
    expect(recentProfiles(profiles, settings, selected).map((p) => p.id)).toEqual(ids);
  });
});
