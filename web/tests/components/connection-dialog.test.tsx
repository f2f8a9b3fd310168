// @vitest-environment jsdom
// The connection dialog as a user fills it in: what Get endpoints told about one server is not shown for another,
// a server with a single endpoint has it chosen, and Apply while connected says why it was refused.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { defaultSecurity } from '../../src/lib/session';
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

/** The dialog opened after this workbench's last connect to `url` ended with `status`. */
async function openAfterFailure(url: string, mode: string, policy: string, status: number) {
  const native = fakeNative((name, fields) =>
    name === 'GetEndpoints' ? { status: 0, result: SERVERS[String(fields.endpointUrl)] ?? [] } : { status: 0, result: {} },
  );
  await native.session.configure({ endpointUrl: url, security: { ...defaultSecurity(), messageSecurityMode: mode, securityPolicyUri: policy } });
  act(() => native.notify([{ type: 'clientState', state: 'error', status }]));
  native.render(<ConnectionDialog open onClose={() => undefined} />);
  return { native, user: userEvent.setup({ delay: null }) };
}
const problemShown = () => document.querySelector('.zenk-dialog-connection-problem')?.textContent ?? '';

test.each([
  ['the certificate refusal', 0x80130000, /refused the workbench's certificate/],
  ['an unreachable server', 0x80ac0000, /not reachable at opc.tcp:\/\/b:4840/],
])("%s of one server's URL is not shown for another URL, nor for its endpoint without security", async (_, status, text) => {
  const { user } = await openAfterFailure('opc.tcp://b:4840', 'SignAndEncrypt', BASIC256, status);
  expect(problemShown()).toMatch(text);

  await typeUrl(user, 'opc.tcp://a:4840');
  await getEndpoints(user);
  expect(screen.getByRole('combobox', { name: 'Endpoint' }).textContent).toBe('None · None · level 0');
  expect(problemShown()).toBe('');

  // Its own URL again: the problem is of it, with the endpoint it was met at; a certificate refusal is not of the
  // endpoint without security.
  await typeUrl(user, 'opc.tcp://b:4840');
  await getEndpoints(user);
  const pick = async (name: RegExp) => {
    await user.click(screen.getByRole('combobox', { name: 'Endpoint' }));
    await user.click(await screen.findByRole('option', { name }));
  };
  await pick(/^SignAndEncrypt/);
  expect(problemShown()).toMatch(text);
  await pick(/^None/);
  if (status === 0x80130000) expect(problemShown()).toBe('');
  else expect(problemShown()).toMatch(text);
});

test("the saved profile shown is this workbench's connection, not the one another workbench chose last", async () => {
  const native = fakeNative();
  const profile = (id: string, endpointUrl: string) => ({ id, name: `${id} profile`, endpointUrl, lastConnectedAt: '', security: defaultSecurity(), hasStoredPassword: false });
  await native.session.configure({ endpointUrl: 'opc.tcp://a:4840', security: defaultSecurity() });
  // The other workbench connected to b last: the shared document names its profile as the last selected.
  act(() => native.notify([{ type: 'connectionProfiles', lastSelectedProfileId: 'b', profiles: [profile('b', 'opc.tcp://b:4840'), profile('a', 'opc.tcp://a:4840')] }]));
  native.render(<ConnectionDialog open onClose={() => undefined} />);
  expect(screen.getByRole('combobox', { name: 'Saved profile' }).textContent).toBe('a profile');
  expect((screen.getByRole('textbox', { name: 'Endpoint URL' }) as HTMLInputElement).value).toBe('opc.tcp://a:4840');
});
