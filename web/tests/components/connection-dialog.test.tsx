// @vitest-environment jsdom
// The connection dialog as a user fills it in: what Get endpoints told about one server is not shown for another,
// a server with a single endpoint has it chosen, and Apply while connected says why it was refused.
import { cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { ConnectionDialog } from '../../src/ui/ConnectionDialog';
import { fakeNative } from './harness';

afterEach(cleanup);

const NONE = 'http://opcfoundation.org/UA/SecurityPolicy#None';
const BASIC256 = 'http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256';
const endpoint = (url: string, mode: string, policy: string, identities: string[]) => ({
  endpointUrl: url,
  messageSecurityMode: mode,
  securityPolicyUri: policy,
  securityLevel: mode === 'None' ? 0 : 3,
  serverCertificateSha256: '',
  userTokens: identities.map((identity) => ({ policyId: `${identity}-policy`, userIdentityType: identity })),
});
/** Server A offers one endpoint without security and anonymous sessions only; server B also takes user names. */
const SERVERS: Record<string, ReturnType<typeof endpoint>[]> = {
  'opc.tcp://a:4840': [endpoint('opc.tcp://a:4840', 'None', NONE, ['anonymous'])],
  'opc.tcp://b:4840': [
    endpoint('opc.tcp://b:4840', 'None', NONE, ['anonymous', 'username']),
    endpoint('opc.tcp://b:4840', 'SignAndEncrypt', BASIC256, ['anonymous', 'username']),
  ],
};

function openDialog() {
  const native = fakeNative((name, fields) =>
    name === 'GetEndpoints' ? { status: 0, result: SERVERS[String(fields.endpointUrl)] ?? [] } : { status: 0, result: {} },
  );
  native.render(<ConnectionDialog open onClose={() => undefined} />);
  return { native, user: userEvent.setup({ delay: null }) };
}

async function typeUrl(user: ReturnType<typeof userEvent.setup>, url: string) {
  const field = screen.getByRole('textbox', { name: 'Endpoint URL' });
  await user.clear(field);
  await user.type(field, url);
}

/** The texts of a select field's entries, read from its open list, which is closed again. */
async function entriesOf(user: ReturnType<typeof userEvent.setup>, name: string): Promise<string[]> {
  await user.click(screen.getByRole('combobox', { name }));
  const list = await screen.findByRole('listbox');
  const texts = within(list).getAllByRole('option').map((option) => option.textContent ?? '');
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  return texts;
}

const getEndpoints = async (user: ReturnType<typeof userEvent.setup>) => {
  await user.click(screen.getByRole('button', { name: 'Get endpoints' }));
  await screen.findByRole('combobox', { name: 'Endpoint' });
};

test("what Get endpoints told about one server is not shown for the next one's URL or endpoints", async () => {
  const { user } = openDialog();
  await typeUrl(user, 'opc.tcp://a:4840');
  await getEndpoints(user);
  expect(await entriesOf(user, 'Identity')).toContain('User name (not offered by this endpoint)');

  // Another server's URL: nothing is known of its endpoints yet, so no identity is marked as not offered.
  await typeUrl(user, 'opc.tcp://b:4840');
  expect(screen.queryByRole('combobox', { name: 'Endpoint' })).toBeNull();
  expect(await entriesOf(user, 'Identity')).toEqual(['Anonymous', 'User name', 'Certificate']);

  // Its endpoints: the one matching the security shown is chosen, and it offers user names.
  await getEndpoints(user);
  expect(screen.getByRole('combobox', { name: 'Endpoint' }).textContent).toBe('None · None · level 0');
  expect(await entriesOf(user, 'Identity')).toEqual(['Anonymous', 'User name', 'Certificate (not offered by this endpoint)']);
});

test('Get endpoints on a server with a single endpoint shows it chosen, with its security', async () => {
  const { user } = openDialog();
  await user.click(screen.getByRole('combobox', { name: 'Security mode' }));
  await user.click(await screen.findByRole('option', { name: 'SignAndEncrypt' }));
  await typeUrl(user, 'opc.tcp://a:4840');
  await getEndpoints(user);
  expect(screen.getByRole('combobox', { name: 'Endpoint' }).textContent).toBe('None · None · level 0');
  expect(screen.getByRole('combobox', { name: 'Security mode' }).textContent).toBe('None');
  expect((screen.getByRole('textbox', { name: 'Security policy' }) as HTMLInputElement).value).toBe(NONE);
});

test('Apply while connected says that the settings wait for a disconnect, beside the status', async () => {
  const { native, user } = openDialog();
  native.connection('connected');
  native.setCommandStatus((command) => (command === 'setClientConfiguration' ? 0x80af0000 : 0));
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  const error = await waitFor(() => {
    const element = document.querySelector('.zenk-dialog-error');
    expect(element).toBeTruthy();
    return element!;
  });
  expect(error.textContent).toContain('BadInvalidState');
  expect(error.textContent).toMatch(/while the workbench is connected.*Disconnect first/);
});
