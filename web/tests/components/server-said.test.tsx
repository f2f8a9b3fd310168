// @vitest-environment jsdom
// What a server said when it ended the connection, as the user meets it: the top bar names an ERR's reason or an
// announced shutdown beside the status, until a session is up again.
import { cleanup, waitFor } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { Workbench } from '../../src/ui/Workbench';
import { fakeNative } from './harness';

afterEach(cleanup);

test.each([
  [0x80020000, 'BadInternalError', 'worker pool exhausted'],
  [0x80ae0000, 'BadConnectionClosed', 'The server announced its shutdown (10 s before): maintenance'],
])('the top bar names what the server said with %s', async (status, statusCodeName, reason) => {
  const native = fakeNative((name) => {
    if (name === 'BeginApplicationStartup') return { status: 0, result: { primary: false, defaultPkiFolder: '' } };
    if (name === 'GetApplicationSettings') return { status: 0, result: { welcomeCompleted: true } };
    if (name === 'ListConnectionProfiles') return { status: 0, result: { lastSelectedProfileId: '', profiles: [] } };
    return { status: 0, result: {} };
  });
  native.render(<Workbench />);
  native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: ['http://opcfoundation.org/UA/'] }]);
  native.notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status, statusCodeName, reason }]);
  await waitFor(() => expect(document.querySelector('.zenk-connection-problem')?.textContent).toContain(`${reason}.`));
  native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: ['http://opcfoundation.org/UA/'] }]);
  await waitFor(() => expect(document.querySelector('.zenk-connection-problem')).toBeNull());
});
