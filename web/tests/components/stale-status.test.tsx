// @vitest-environment jsdom
// A status shown for an action stays only while that action is the current one: Settings > Save says "Saved"
// rather than a bare Good code, a new edit of a value or of a method's inputs clears the status of the write or
// call before it, a browse path's failure goes when another node is viewed, and so on in the other panes.
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { AppSettingsSection } from '../../src/ui/AppSettingsSection';
import { ConnectionDialog } from '../../src/ui/ConnectionDialog';
import { BrowsePathBox } from '../../src/ui/BrowsePathBox';
import { Registration } from '../../src/ui/DiscoverySections';
import { SettingsPane } from '../../src/ui/SettingsPane';
import { ValueEditorPane } from '../../src/ui/ValueEditorPane';
import { MethodCall } from '../../src/ui/MethodCall';
import { VariableValue } from '../../src/ui/ValueEditor';
import { fakeNative } from './harness';

afterEach(cleanup);

const GOOD_CODE = /Good\s*0x00000000/;
const DOUBLE = 'ns=0;i=11';
const scalar = (nodeId: string) => ({ dataTypeId: nodeId, valueRank: -1, arrayDimensions: [] });

test('Settings > Save says Saved, not a bare Good status', async () => {
  const native = fakeNative();
  native.render(<AppSettingsSection />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Application name' }), 'Bench');
  await user.type(screen.getByRole('textbox', { name: 'Application URI' }), 'urn:bench:client');
  await user.type(screen.getByRole('textbox', { name: 'Product URI' }), 'urn:bench');
  await user.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(native.commands.map((c) => c.command)).toContain('setApplicationSettings'));
  const outcome = await waitFor(() => {
    const element = document.querySelector('.zenk-app-settings-outcome');
    expect(element).toBeTruthy();
    return element!;
  });
  expect(outcome.textContent).toBe('Saved');
  expect(document.querySelector('.zenk-app-settings')!.textContent).not.toMatch(GOOD_CODE);
});

test('a value edited into a wrong one after a write shows its error without the write status', async () => {
  const native = fakeNative((name, fields) => {
    if (name === 'Read') return { status: 0, result: { valueText: 'CurrentRead, CurrentWrite · 0x03' } };
    if (name === 'ReadTypedValue')
      return {
        status: 0,
        result: { valueJson: JSON.stringify({ UaType: 11, Value: 1.5 }), dataTypeId: DOUBLE, runtimeDataTypeId: DOUBLE, schemas: [], writable: true, valueKind: 'variant', constraint: { ...scalar(DOUBLE), noSubDataTypes: false } },
      };
    if (name === 'WriteTypedValue') return { status: 0, result: fields };
    return { status: 0, result: {} };
  });
  native.render(<VariableValue nodeId="ns=2;s=Writable" />);
  const user = userEvent.setup({ delay: null });
  const write = await screen.findByRole('button', { name: 'Write' });
  await waitFor(() => expect((write as HTMLButtonElement).disabled).toBe(false));
  await user.click(write);
  await waitFor(() => expect(document.querySelector('.zenk-write-outcome')?.textContent).toMatch(GOOD_CODE));

  const field = screen.getAllByRole('textbox').find((box) => (box as HTMLInputElement).value === '1.5')!;
  await user.clear(field);
  await user.type(field, 'abc');
  await waitFor(() => expect(screen.getAllByText(/needs a number/).length).toBeGreaterThan(0));
  expect(document.querySelector('.zenk-write-outcome')).toBeNull();
  expect(document.querySelector('.zenk-value-editor')!.textContent).not.toMatch(GOOD_CODE);
});

test("a method's inputs edited after a call hide that call's statuses", async () => {
  const native = fakeNative((name) => {
    if (name === 'ReadMethodSignature')
      return { status: 0, result: { inputArguments: [{ key: 'a', name: 'Factor', description: '', optional: false, constraint: scalar(DOUBLE) }], outputArguments: [], schemas: [{ id: DOUBLE, name: 'Double', variantType: 11 }] } };
    if (name === 'CallTyped') return { status: 0, result: { statusCode: 0, statusCodeName: 'Good', inputArgumentResults: [0], outputArguments: [] } };
    return { status: 0, result: {} };
  });
  native.render(<MethodCall objectId="ns=2;s=Methods" methodId="ns=2;s=Methods.Scale" />);
  const user = userEvent.setup({ delay: null });
  const field = await screen.findByRole('textbox');
  await user.type(field, '2');
  await user.click(screen.getByRole('button', { name: 'Call' }));
  await waitFor(() => expect(document.querySelector('.zenk-call-outcome')?.textContent).toMatch(GOOD_CODE));

  await user.type(field, 'x');
  await waitFor(() => expect(screen.getAllByText(/needs a number/).length).toBeGreaterThan(0));
  expect(document.querySelector('.zenk-call-outcome')).toBeNull();
});

test("a browse path's failure goes when another node is viewed, and stays while its own answer is shown", async () => {
  const native = fakeNative((name, fields) => {
    if (name === 'ResolveBrowsePath') return String(fields.path).endsWith('/2:Nothing') ? { status: 0, result: { targets: [] } } : { status: 0, result: { targets: [{ nodeId: 'ns=2;s=Pump' }] } };
    return { status: 0, result: {} };
  });
  let selected: string | null = 'ns=2;s=Counter';
  const box = () => <BrowsePathBox selectedNodeId={selected} reveal={async () => true} show={() => undefined} />;
  const view = native.render(box());
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Browse path' }), '/2:Nothing');
  await user.click(screen.getByRole('button', { name: 'Resolve' }));
  await waitFor(() => expect(document.querySelector('.zenk-browse-path-outcome')?.textContent).toMatch(/BadNoMatch/));

  selected = 'ns=2;s=Writable';
  view.rerender(box());
  expect(document.querySelector('.zenk-browse-path-outcome')).toBeNull();

  // A path that resolves selects its target: that is its own answer, which stays.
  await user.clear(screen.getByRole('textbox', { name: 'Browse path' }));
  await user.type(screen.getByRole('textbox', { name: 'Browse path' }), '/2:Pump');
  await user.click(screen.getByRole('button', { name: 'Resolve' }));
  await waitFor(() => expect(document.querySelector('.zenk-browse-path-outcome')?.textContent).toMatch(/Target ns=2;s=Pump/));
  selected = 'ns=2;s=Pump';
  view.rerender(box());
  expect(document.querySelector('.zenk-browse-path-outcome')?.textContent).toMatch(/Target ns=2;s=Pump/);
  selected = 'ns=2;s=Counter';
  view.rerender(box());
  expect(document.querySelector('.zenk-browse-path-outcome')).toBeNull();
});

test('the Value Editor drops what a decode said once the encoded text is edited', async () => {
  const native = fakeNative((name) => (name === 'ConvertValueEncoding' ? { status: 0x80070000 } : { status: 0, result: {} }));
  native.render(<ValueEditorPane />);
  const user = userEvent.setup({ delay: null });
  const encoded = screen.getByRole('textbox', { name: 'Encoded value' });
  await user.type(encoded, 'zz');
  await user.click(screen.getByRole('button', { name: 'Decode into the editor' }));
  await waitFor(() => expect(document.querySelector('.zenk-encoding-error')?.textContent).toMatch(/BadDecodingError/));
  await user.type(encoded, '01');
  expect(document.querySelector('.zenk-encoding-error')).toBeNull();
});

test('a registration names the server URI it sent, not the one typed after it', async () => {
  const native = fakeNative();
  native.render(<Registration url="opc.tcp://lds:4840" />);
  const user = userEvent.setup({ delay: null });
  const uri = screen.getByRole('textbox', { name: 'Server URI' });
  await user.type(uri, 'urn:first');
  await user.type(screen.getByRole('textbox', { name: 'Product URI' }), 'urn:product');
  await user.type(screen.getByRole('textbox', { name: 'Server name' }), 'First');
  await user.type(screen.getByRole('textbox', { name: 'Discovery URLs' }), 'opc.tcp://first:4840');
  await user.click(screen.getByRole('button', { name: 'RegisterServer' }));
  await waitFor(() => expect(document.querySelector('.zenk-registration-outcome')?.textContent).toMatch(/registered urn:first$/));
  await user.clear(uri);
  await user.type(uri, 'urn:second');
  expect(document.body.textContent).not.toMatch(/registered urn:second/);
});

test('"Created …; it is now the application certificate" goes once another certificate is used', async () => {
  const own = (fileName: string) => ({ fileName, privateKeyFileName: fileName.replace('.der', '.pem'), sha256: fileName, subject: `CN=${fileName}`, error: '' });
  const inventory = { root: '/pki', own: [own('old.der'), own('new.der')], trusted: [], rejected: [] };
  const native = fakeNative((name) => {
    if (name === 'CreatePkiCertificate') return { status: 0, result: { createdFile: 'new.der' } };
    if (name === 'ValidatePkiConfiguration') return { status: 0, result: { valid: true, applicationUri: 'urn:x' } };
    if (name === 'InspectPkiStore' || name === 'SelectPkiCertificate') return { status: 0, result: inventory };
    return { status: 0, result: {} };
  });
  act(() => native.notify([{ type: 'applicationSettings', settings: { pki: { folderPath: '/pki', certificateFile: 'old.der', privateKeyFile: 'old.pem' } } }]));
  native.render(<SettingsPane onClose={() => undefined} />);
  const user = userEvent.setup();
  await user.click(await screen.findByRole('button', { name: 'Create certificate…' }));
  await user.click(screen.getByRole('button', { name: 'Create certificate' }));
  await screen.findByText(/Created new\.der; it is now the application certificate/);
  act(() => native.notify([{ type: 'applicationSettings', settings: { pki: { folderPath: '/pki', certificateFile: 'new.der', privateKeyFile: 'new.pem' } } }]));
  await user.click(await screen.findByRole('button', { name: 'old.der' }));
  await waitFor(() => expect(native.named('SelectPkiCertificate').map((s) => s.fields.certificateFile)).toEqual(['new.der', 'old.der']));
  expect(screen.queryByText(/Created new\.der/)).toBeNull();
});

test("the connection dialog's error for one endpoint goes when the URL is edited", async () => {
  const native = fakeNative((name) => (name === 'GetEndpoints' ? { status: 0x80050000, result: {} } : { status: 0, result: {} }));
  native.render(<ConnectionDialog open onClose={() => undefined} />);
  const user = userEvent.setup({ delay: null });
  const url = screen.getByRole('textbox', { name: 'Endpoint URL' });
  await user.clear(url);
  await user.type(url, 'opc.tcp://plc-a:4840');
  await user.click(screen.getByRole('button', { name: /endpoints/i }));
  await waitFor(() => expect(document.querySelector('.zenk-dialog-error')).toBeTruthy());
  await user.type(url, '1');
  expect(document.querySelector('.zenk-dialog-error')).toBeNull();
});
