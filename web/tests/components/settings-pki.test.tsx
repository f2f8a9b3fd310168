// @vitest-environment jsdom
// Settings > PKI as a user works it: another folder chosen in the pane, then Use, Validate and Create.
import { act, cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { SettingsPane } from '../../src/ui/SettingsPane';
import { fakeNative } from './harness';

afterEach(cleanup);

const own = (fileName: string) => ({ fileName, privateKeyFileName: fileName.replace('.der', '.pem'), sha256: fileName, subject: `CN=${fileName}`, error: '' });
const inventory = (root: string, files: string[]) => ({ root, own: files.map(own), trusted: [], rejected: [] });

test('after "Choose folder…" Use, Validate and Create act on the folder the pane shows', async () => {
  const native = fakeNative((name, fields) => {
    if (name === 'InspectPkiStore') return { status: 0, result: inventory('/settings/pki', ['settings.der']) };
    if (name === 'ChoosePkiFolder') return { status: 0, result: inventory('/chosen/pki', ['chosen-a.der', 'chosen-b.der']) };
    if (name === 'SelectPkiCertificate') return { status: 0, result: inventory(String(fields.pkiFolderPath), ['chosen-a.der', 'chosen-b.der']) };
    if (name === 'ValidatePkiConfiguration') return { status: 0, result: { valid: true, applicationUri: 'urn:x' } };
    return { status: 0, result: {} };
  });
  act(() => native.notify([{ type: 'applicationSettings', settings: { pki: { folderPath: '/settings/pki', certificateFile: 'settings.der', privateKeyFile: 'settings.pem' } } }]));
  native.render(<SettingsPane onClose={() => undefined} />);
  const user = userEvent.setup();
  await screen.findByText('/settings/pki');
  await user.click(screen.getByRole('button', { name: 'Choose folder…' }));
  await screen.findByText('/chosen/pki');

  const folderOf = (name: string) => native.named(name).map((s) => s.fields.pkiFolderPath);
  await user.click(screen.getByRole('button', { name: 'Validate' }));
  expect(folderOf('ValidatePkiConfiguration').at(-1)).toBe('/chosen/pki');

  await user.click(screen.getByRole('button', { name: 'chosen-b.der' }));
  expect(folderOf('SelectPkiCertificate')).toEqual(['/chosen/pki']);
  expect(native.commands.map((c) => JSON.stringify(c.params))).toContainEqual(expect.stringContaining('"folderPath":"/chosen/pki"'));

  await user.click(screen.getByRole('button', { name: 'Create certificate…' }));
  await user.click(screen.getByRole('button', { name: 'Create certificate' }));
  expect(folderOf('CreatePkiCertificate')).toEqual(['/chosen/pki']);
}, 20_000);
