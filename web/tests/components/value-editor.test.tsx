// @vitest-environment jsdom
// The node's value editor as a user works it: Enter writes, a JSON box writes on Ctrl+Enter, Booleans are
// switches, a bad pasted value says where it fails; the Discovery tab starts at the session's endpoint.
import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { defaultSecurity } from '../../src/lib/session';
import type { TypeSchema } from '../../src/lib/value-forms';
import { ToolPane } from '../../src/ui/ToolPanes';
import { VariableValue } from '../../src/ui/ValueEditor';
import { fakeNative } from './harness';

afterEach(cleanup);

const builtin = (id: number, name: string): TypeSchema => ({ id: `ns=0;i=${id}`, name, kind: 'builtin', variantType: id });
const record: TypeSchema = {
  id: 'ns=2;i=3001',
  name: 'PumpRecord',
  kind: 'structure',
  variantType: 22,
  fields: [
    { name: 'Name', dataTypeId: 'ns=0;i=12', isArray: false, isOptional: false },
    { name: 'Speed', dataTypeId: 'ns=0;i=11', isArray: false, isOptional: false },
    { name: 'Running', dataTypeId: 'ns=0;i=1', isArray: false, isOptional: false },
  ],
};
const schemas = [builtin(1, 'Boolean'), builtin(11, 'Double'), builtin(12, 'String'), builtin(22, 'Structure'), record];

/** A writable variable of a data type with its current value (a Variant's UaType and Value). */
function variable(dataTypeId: string, uaType: number, value: unknown, valueRank = -1) {
  const typed = {
    valueJson: JSON.stringify({ UaType: uaType, Value: value, SourceTimestamp: '2024-05-01T12:00:00Z' }),
    dataTypeId,
    runtimeDataTypeId: dataTypeId,
    schemas,
    writable: true,
    constraint: { dataTypeId, valueRank, arrayDimensions: [], noSubDataTypes: false },
    valueKind: 'dataValue',
  };
  const native = fakeNative((name) => {
    if (name === 'Read') return { status: 0, result: { valueText: 'CurrentRead, CurrentWrite · 0x03' } };
    if (name === 'ReadTypedValue') return { status: 0, result: typed };
    if (name === 'NormalizeValueJson') return { status: 0x80070000, result: {} };
    return { status: 0, result: {} };
  });
  native.render(<VariableValue nodeId="ns=2;s=Pump" />);
  return native;
}
const written = (native: ReturnType<typeof fakeNative>) => native.named('WriteTypedValue').map((s) => JSON.parse(String(s.fields.valueJson)));

test('Enter in the value box writes what the box shows; a value the box refuses is not written', async () => {
  const native = variable('ns=0;i=11', 11, 0.5);
  const user = userEvent.setup();
  const box = await screen.findByRole('textbox', { name: 'Double' });
  await user.clear(box);
  await user.type(box, 'fast{Enter}');
  expect(screen.getAllByText('Double needs a number').length).toBeGreaterThan(0);
  expect(written(native)).toEqual([]);
  await user.clear(box);
  await user.type(box, '2.25{Enter}');
  await screen.findByText(/Good/, { selector: '.zenk-write-outcome *' });
  expect(written(native)).toEqual([{ UaType: 11, Value: 2.25 }]);
});

test('a wrong element of an array is named by its index, and Enter does not write it', async () => {
  const native = variable('ns=0;i=11', 11, [1, 2, 3], 1);
  const user = userEvent.setup();
  const boxes = await screen.findAllByRole('textbox', { name: 'Double' });
  await user.clear(boxes[1]);
  await user.type(boxes[1], 'x{Enter}');
  expect(screen.getByText('element 1: Double needs a number')).toBeTruthy();
  expect(written(native)).toEqual([]);
});

test('a structure writes on Enter in any of its fields, its Boolean field is a switch; a JSON box writes on Ctrl+Enter', async () => {
  const native = variable('ns=2;i=3001', 22, { UaTypeId: 'ns=2;i=3001', Name: 'P1', Speed: 1.5, Running: false });
  const user = userEvent.setup();
  const speed = (await screen.findAllByRole('textbox')).find((box) => (box as HTMLInputElement).value === '1.5')!;
  await user.click(screen.getByRole('switch', { name: 'Boolean' }));
  await user.clear(speed);
  await user.type(speed, '3{Enter}');
  await act(async () => undefined);
  expect(written(native)).toEqual([{ UaType: 22, Value: { UaTypeId: 'ns=2;i=3001', Name: 'P1', Speed: 3, Running: true } }]);
  cleanup();

  const json = variable('ns=0;i=22', 22, { Body: 'x' });
  const box = await screen.findByRole('textbox', { name: 'ExtensionObject (JSON)' });
  await user.clear(box);
  await user.type(box, '{{"Body":{Enter}"y"}');
  expect(written(json)).toEqual([]);
  expect((box as HTMLTextAreaElement).value).toBe('{"Body":\n"y"}');
  await user.keyboard('{Control>}{Enter}{/Control}');
  await act(async () => undefined);
  expect(written(json)).toEqual([{ UaType: 22, Value: { Body: 'y' } }]);
});

test('a Boolean is a switch, and so is each element of a Boolean array', async () => {
  const native = variable('ns=0;i=1', 1, false);
  const user = userEvent.setup();
  const toggle = await screen.findByRole('switch', { name: 'Boolean' });
  expect(screen.queryByRole('textbox', { name: 'Boolean' })).toBeNull();
  expect((toggle as HTMLInputElement).checked).toBe(false);
  await user.click(toggle);
  expect((toggle as HTMLInputElement).checked).toBe(true);
  await user.keyboard('{Enter}');
  await act(async () => undefined);
  expect(written(native)).toEqual([{ UaType: 1, Value: true }]);
  cleanup();

  const array = variable('ns=0;i=1', 1, [true, false, true], 1);
  const switches = await screen.findAllByRole('switch');
  expect(switches.map((s) => (s as HTMLInputElement).checked)).toEqual([true, false, true]);
  await user.click(switches[1]);
  await user.click(screen.getByRole('button', { name: 'Write' }));
  await act(async () => undefined);
  expect(written(array)).toEqual([{ UaType: 1, Value: [true, true, true] }]);
});

test('a pasted value the program refuses says where it fails', async () => {
  variable('ns=0;i=11', 11, [1, 2], 1);
  const user = userEvent.setup();
  const paste = await screen.findByRole('textbox', { name: 'Pasted value (JSON)' });
  const outcome = async (text: string) => {
    await user.clear(paste);
    await user.click(paste);
    await user.paste(text);
    await user.click(screen.getByRole('button', { name: 'Normalise into the editor' }));
    const shown = await screen.findByText(/BadDecodingError/, { selector: '.zenk-paste-value-outcome *' });
    return shown.closest('.zenk-paste-value-outcome')!.textContent;
  };
  expect(await outcome('[1, 2, 3, "fast"]')).toContain('element 3: Double needs a number');
  expect(await outcome('[1, 2,\n  3,]')).toContain('Not valid JSON at line 2, column 5');
  expect(within(document.querySelector('.zenk-paste-value')!).queryByText(/does not fit this variable/)).toBeNull();
});

test('the Discovery URL starts as the session endpoint and follows it until the user types one', async () => {
  const native = fakeNative();
  await act(() => native.session.configure({ endpointUrl: 'opc.tcp://plc-7.example:4841', security: defaultSecurity() }));
  native.connection('connected');
  native.render(<ToolPane tool="Discovery" />);
  const url = screen.getByRole('textbox', { name: 'Discovery URL' }) as HTMLInputElement;
  expect(url.value).toBe('opc.tcp://plc-7.example:4841');
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Get endpoints' }));
  expect(native.named('GetEndpoints')[0].fields.endpointUrl).toBe('opc.tcp://plc-7.example:4841');

  // Connected elsewhere: the untouched field follows; once typed in, it keeps what the user typed.
  await act(() => native.session.configure({ endpointUrl: 'opc.tcp://line-2.example:4840', security: defaultSecurity() }));
  expect(url.value).toBe('opc.tcp://line-2.example:4840');
  await user.clear(url);
  await user.type(url, 'opc.tcp://lds.example:4840');
  await act(() => native.session.configure({ endpointUrl: 'opc.tcp://line-3.example:4840', security: defaultSecurity() }));
  expect(url.value).toBe('opc.tcp://lds.example:4840');
});
