// @vitest-environment jsdom
// A server that refuses the workbench's certificate, as the user meets it: the top bar and the connection dialog,
// opened again to connect, name the certificate the connection presented, its file and its SHA-256.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { Workbench } from '../../src/ui/Workbench';
// Loaded before the test: the workbench's lazy import of the dialog then finds it ready.
import '../../src/ui/ConnectionDialog';
import { fakeNative } from './harness';

afterEach(cleanup);

const PKI = '/home/u/.config/ZenkOrvel/pki';
const SHA = 'ab01'.repeat(16);
const GROUPED = `${'AB:01:'.repeat(15)}AB:01`;

test("a refused certificate is named by its file and SHA-256 in the top bar and where the user connects", async () => {
  const native = fakeNative((name) => {
    if (name === 'BeginApplicationStartup') return { status: 0, result: { primary: false, defaultPkiFolder: PKI } };
    if (name === 'GetApplicationSettings')
      return { status: 0, result: { welcomeCompleted: true, pki: { folderPath: '', certificateFile: 'Orvel client.der', privateKeyFile: 'Orvel client.key' } } };
    if (name === 'ListConnectionProfiles') return { status: 0, result: { lastSelectedProfileId: '', profiles: [] } };
    if (name === 'InspectPkiStore')
      return {
        status: 0,
        result: {
          root: PKI,
          own: [
            { fileName: 'application.der', sha256: 'cd02'.repeat(16) },
            { fileName: 'Orvel client.der', sha256: SHA, privateKeyFileName: 'Orvel client.key' },
          ],
          trusted: [],
          rejected: [],
        },
      };
    return { status: 0, result: {} };
  });
  native.render(<Workbench />);
  const user = userEvent.setup({ delay: null });
  await user.click(await screen.findByRole('button', { name: 'Connection' }));
  const url = await screen.findByRole('textbox', { name: 'Endpoint URL' });
  await user.clear(url);
  await user.type(url, 'opc.tcp://plant:4840');
  await user.click(screen.getByRole('button', { name: 'Connect' }));
  await waitFor(() => expect(native.commands.map((c) => c.command)).toContain('connect'));
  native.notify([{ type: 'clientState', state: 'error', status: 0x80130000, statusCodeName: 'BadSecurityChecksFailed' }]);

  const named = `The workbench's certificate is ${PKI}/ApplCerts/own/certs/Orvel client.der (SHA-256 ${GROUPED}).`;
  await waitFor(() => expect(document.querySelector('.zenk-connection-problem')?.textContent).toContain(named));
  expect(document.querySelector('.zenk-connection-problem')?.textContent).toContain("The server refused the workbench's certificate");

  // The dialog that Connect closed may still be fading out, and hides the top bar until it is gone.
  await user.click(await screen.findByRole('button', { name: 'Connection' }));
  await waitFor(() => expect(document.querySelector('.zenk-dialog-connection-problem')?.textContent).toContain(named));
});
