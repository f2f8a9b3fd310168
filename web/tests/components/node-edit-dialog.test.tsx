// @vitest-environment jsdom
// The Add-node dialog as a user works it: typing the value, clicking beside the dialog, pressing Escape,
// renaming after editing, setting flags to none, pressing Add twice.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { forwardRef, type ComponentProps } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import type { ReferenceEntry } from '../../src/lib/address-space';
import type { TypeSchema } from '../../src/lib/value-forms';
import { NodeEditDialog } from '../../src/ui/NodeEditDialog';
import { fakeNative } from './harness';

const rendered = vi.hoisted(() => ({ labels: [] as string[] }));

vi.mock('@mui/material', async (importOriginal) => {
  const material = await importOriginal<typeof import('@mui/material')>();
  const Counted = forwardRef<HTMLDivElement, ComponentProps<typeof material.TextField>>((props, ref) => {
    rendered.labels.push(String(props.label ?? ''));
    return <material.TextField {...props} ref={ref} />;
  });
  return { ...material, TextField: Counted };
});

afterEach(cleanup);

const objects: ReferenceEntry = {
  nodeId: 'ns=0;i=85',
  browseName: '0:Objects',
  browsePathElement: '',
  displayName: 'Objects',
  referenceTypeId: 'i=35',
  typeDefinitionId: 'i=61',
  nodeClass: 1,
  isForward: true,
  isRemote: false,
};

const field = (name: string, dataTypeId: string, isArray = false) => ({ name, dataTypeId, isArray, isOptional: false });
const schemas: TypeSchema[] = [
  {
    id: 'ns=0;i=355',
    name: 'VariableAttributes',
    kind: 'structure',
    variantType: 22,
    fields: [
      field('SpecifiedAttributes', 'ns=0;i=7'),
      field('DisplayName', 'ns=0;i=21'),
      field('Description', 'ns=0;i=21'),
      field('WriteMask', 'ns=0;i=7'),
      field('UserWriteMask', 'ns=0;i=7'),
      field('Value', 'ns=0;i=24'),
      field('DataType', 'ns=0;i=17'),
      field('ValueRank', 'ns=0;i=6'),
      field('ArrayDimensions', 'ns=0;i=7', true),
      field('AccessLevel', 'ns=0;i=3'),
      field('UserAccessLevel', 'ns=0;i=3'),
      field('MinimumSamplingInterval', 'ns=0;i=11'),
      field('Historizing', 'ns=0;i=1'),
    ],
  },
  ...(
    [
      [1, 'Boolean'],
      [3, 'Byte'],
      [6, 'Int32'],
      [7, 'UInt32'],
      [11, 'Double'],
      [17, 'NodeId'],
      [21, 'LocalizedText'],
      [24, 'BaseDataType'],
    ] as const
  ).map(([id, name]) => ({ id: `ns=0;i=${id}`, name, kind: 'builtin', variantType: id })),
];

const template = (text: string) => ({
  UaType: 22,
  Value: {
    UaTypeId: 'ns=0;i=355',
    SpecifiedAttributes: 64,
    DisplayName: { Locale: '', Text: text },
    Description: { Locale: '', Text: '' },
    WriteMask: 0,
    UserWriteMask: 0,
    Value: null,
    DataType: 'i=24',
    ValueRank: -2,
    ArrayDimensions: [],
    AccessLevel: 0x61,
    UserAccessLevel: 0x61,
    MinimumSamplingInterval: 0,
    Historizing: false,
  },
});

function openDialog() {
  const native = fakeNative((name, fields) =>
    name === 'PrepareAddNodeAttributes'
      ? { status: 0, result: { valueJson: JSON.stringify(template(String(fields.browseName).replace(/^\d+:/, ''))), dataTypeId: 'ns=0;i=355', runtimeDataTypeId: 'ns=0;i=355', schemas } }
      : name === 'AddNode'
        ? null
        : { status: 0, result: {} },
  );
  const onClose = vi.fn();
  native.render(<NodeEditDialog edit={{ kind: 'addNode', parent: objects }} onClose={onClose} onChanged={() => undefined} />);
  return { native, onClose };
}

async function variableNamed(user: ReturnType<typeof userEvent.setup>, name: string) {
  const dialog = screen.getByRole('dialog');
  await user.selectOptions(within(dialog).getByRole('combobox', { name: 'Node class' }), 'Variable');
  await user.type(within(dialog).getByRole('textbox', { name: 'Browse name' }), name);
  return await screen.findByRole('textbox', { name: /\(JSON\)/ });
}

test('typing the value renders only the value box, and a click beside the dialog or Escape keeps the form', async () => {
  const { onClose } = openDialog();
  const user = userEvent.setup();
  const value = await variableNamed(user, '1:Speed');
  await user.clear(value);
  const perKey: string[][] = [];
  for (const key of '{"UaType":11,"Value":2.5}') {
    rendered.labels = [];
    await user.keyboard(key === '{' || key === '[' ? key + key : key);
    perKey.push(rendered.labels.filter((l) => !['Node class', 'Browse name', 'Requested node id', 'Parent', 'Reference type', 'Type definition'].includes(l)));
  }
  expect(perKey.filter((labels) => labels.some((l) => !/\(JSON\)/.test(l)))).toEqual([]);
  // The labels come from this file's wrapper: a dialog loaded without it would record none and pass.
  expect(perKey.flat().length).toBeGreaterThan(0);
  expect((value as HTMLTextAreaElement).value).toBe('{"UaType":11,"Value":2.5}');

  // A click on the backdrop and Escape: the dialog stays with what was typed.
  const backdrop = document.querySelector('.MuiBackdrop-root')!;
  fireEvent.mouseDown(backdrop);
  fireEvent.click(backdrop);
  await user.keyboard('{Escape}');
  expect(onClose).not.toHaveBeenCalled();
  expect((screen.getByRole('textbox', { name: /\(JSON\)/ }) as HTMLTextAreaElement).value).toBe('{"UaType":11,"Value":2.5}');
});

test('access levels show as named flags; set to none they are sent as specified; a new browse name keeps the edits; Add twice sends one', async () => {
  const { native } = openDialog();
  const user = userEvent.setup();
  await variableNamed(user, '1:Speed');
  const dialog = screen.getByRole('dialog');
  const checked = (name: string) => within(dialog).getAllByRole('checkbox', { name }).map((box) => (box as HTMLInputElement).checked);
  expect(checked('CurrentRead')).toEqual([true, true]);
  expect(checked('CurrentWrite')).toEqual([false, false]);
  expect(checked('StatusWrite')).toEqual([true, true]);
  expect(checked('TimestampWrite')).toEqual([true, true]);
  for (const name of ['CurrentRead', 'StatusWrite', 'TimestampWrite']) await user.click(within(dialog).getAllByRole('checkbox', { name })[0]);
  const description = within(dialog).getAllByRole('textbox', { name: 'Text' })[1];
  await user.type(description, 'Main pump speed');

  // Renamed after the edits: the display name follows the name, the edits stay.
  const browseName = within(dialog).getByRole('textbox', { name: 'Browse name' });
  await user.clear(browseName);
  await user.type(browseName, '1:PumpSpeed');
  await act(async () => new Promise((resolve) => setTimeout(resolve, 400)));
  expect((within(dialog).getAllByRole('textbox', { name: 'Text' })[0] as HTMLInputElement).value).toBe('PumpSpeed');
  expect((within(dialog).getAllByRole('textbox', { name: 'Text' })[1] as HTMLInputElement).value).toBe('Main pump speed');
  expect(checked('CurrentRead')[0]).toBe(false);

  const add = within(dialog).getByRole('button', { name: 'Add' });
  // The second press lands on the button as the window shows it at that moment.
  const eager = userEvent.setup({ pointerEventsCheck: 0 });
  await eager.dblClick(add);
  await eager.click(add);
  const sent = native.named('AddNode');
  expect(sent).toHaveLength(1);
  const attributes = JSON.stringify(sent[0].fields);
  const mask = Number(/"SpecifiedAttributes\\?":(\d+)/.exec(attributes)?.[1]);
  expect(mask & 0x1).toBe(0x1); // AccessLevel, now 0
  expect(mask & 0x20).toBe(0x20); // Description
  expect(attributes).toMatch(/\\?"AccessLevel\\?":0\b/);
});

test('a browse name corrected just before Add gives the node the corrected name as its display name', async () => {
  const { native } = openDialog();
  const user = userEvent.setup();
  await variableNamed(user, '1:Pump');
  const dialog = screen.getByRole('dialog');
  await user.type(within(dialog).getByRole('textbox', { name: 'Browse name' }), '2');
  await user.click(within(dialog).getByRole('button', { name: 'Add' }));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 400)));
  const sent = native.named('AddNode');
  expect(sent).toHaveLength(1);
  const attributes = JSON.stringify(sent[0].fields);
  expect(attributes).toMatch(/1:Pump2/);
  expect(attributes).toMatch(/\\?"Text\\?":\\?"Pump2\\?"/);
  expect(attributes).not.toMatch(/\\?"Text\\?":\\?"Pump\\?"/);
});
