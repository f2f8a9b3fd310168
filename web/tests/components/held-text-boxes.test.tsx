// @vitest-environment jsdom
// Boxes whose text a button sends keep their own text: a key renders nothing of the pane around the box (on a
// busy machine keys would queue behind such renders, and a click could overtake them), and the button sends
// what the box holds. One case per box; the replaced text of a box shows as typed.
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler, type ReactNode } from 'react';
import { afterEach, expect, test } from 'vitest';
import { HeldText, HeldTextField } from '../../src/ui/HeldText';
import { ConnectionDialog } from '../../src/ui/ConnectionDialog';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { VariableValue } from '../../src/ui/ValueEditor';
import { ValueEditorPane } from '../../src/ui/ValueEditorPane';
import { fakeNative, type FakeNative } from './harness';

afterEach(cleanup);

const TYPED = {
  valueJson: JSON.stringify({ UaType: 11, Value: 0.5 }),
  dataTypeId: 'ns=0;i=11',
  runtimeDataTypeId: 'ns=0;i=11',
  schemas: [{ id: 'ns=0;i=11', name: 'Double', variantType: 11 }],
  writable: true,
  constraint: { dataTypeId: 'ns=0;i=11', valueRank: -1, arrayDimensions: [], noSubDataTypes: false },
  valueKind: 'variant',
};

interface Case {
  name: string;
  ui: () => ReactNode;
  box: string;
  text: string;
  /** How many of the first keys may change what the pane shows of the box (a button enabled, an error gone). */
  lead: number;
  send: () => Promise<void>;
  sent: (native: FakeNative) => unknown;
}

const click = (name: string) => async () => {
  const button = screen.getByRole('button', { name });
  await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  await userEvent.setup({ delay: null }).click(button);
};

const CASES: Case[] = [
  {
    name: 'Node ids',
    ui: () => <MonitoringPane shortcuts={[]} />,
    box: 'Node ids',
    text: 'ns=2;s=Counter',
    lead: 1,
    send: click('Add'),
    sent: (native) => native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId),
  },
  {
    name: 'Endpoint URL',
    ui: () => <ConnectionDialog open onClose={() => undefined} />,
    box: 'Endpoint URL',
    text: 'opc.tcp://plant:4840',
    lead: 'opc.tcp://plant:4'.length,
    send: click('Get endpoints'),
    sent: (native) => native.named('GetEndpoints').map((s) => s.fields.endpointUrl),
  },
  {
    name: 'Pasted value (JSON)',
    ui: () => <VariableValue nodeId="ns=2;s=Speed" />,
    box: 'Pasted value (JSON)',
    text: '2.5',
    lead: 1,
    send: click('Normalise into the editor'),
    sent: (native) => native.named('NormalizeValueJson').map((s) => s.fields.valueJson),
  },
  {
    name: 'Encoded value',
    ui: () => <ValueEditorPane />,
    box: 'Encoded value',
    text: 'AAAAQAAA',
    lead: 1,
    send: click('Decode into the editor'),
    sent: (native) => native.named('ConvertValueEncoding').map((s) => s.fields.value),
  },
];

test.each(CASES)('a key in the $name box renders nothing around it, and its button sends what it holds', async (c) => {
  const native = fakeNative((name) => {
    if (name === 'ReadTypedValue') return { status: 0, result: TYPED };
    if (name === 'CreateSubscription') return { status: 0, result: { subscriptionId: 1, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true } };
    if (name === 'CreateMonitoredItems') return { status: 0, result: { monitoredItemId: 1, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, monitoringMode: 2 } };
    if (name === 'Read') return { status: 0, result: { valueText: 'CurrentRead, CurrentWrite · 0x03' } };
    return { status: 0, result: {} };
  });
  native.connection('connected');
  let commits = 0;
  native.render(
    <Profiler id="pane" onRender={() => void ++commits}>
      {c.ui()}
    </Profiler>,
  );
  const user = userEvent.setup({ delay: null });
  const box = (await screen.findByRole('textbox', { name: c.box })) as HTMLInputElement;
  await user.clear(box);
  await user.type(box, c.text.slice(0, c.lead));
  // What the pane does by itself (a dialog's opening transition, a read's answer) ends before the keys are counted.
  for (let before = -1; before !== commits; ) {
    before = commits;
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
  }
  commits = 0;
  await user.type(box, c.text.slice(c.lead), { skipClick: true });
  expect(box.value).toBe(c.text);
  expect(commits).toBe(0);
  await c.send();
  await waitFor(() => expect(c.sent(native)).toEqual([c.text]));
});

test("a box's text set by its owner shows as if typed, and its owner's onChange hears only keys", async () => {
  const held = new HeldText('first');
  const heard: string[] = [];
  fakeNative().render(<HeldTextField held={held} label="Box" onChange={(e) => heard.push(e.target.value)} />);
  const box = screen.getByRole('textbox', { name: 'Box' }) as HTMLInputElement;
  expect(box.value).toBe('first');
  act(() => held.set(''));
  expect(box.value).toBe('');
  await userEvent.setup({ delay: null }).type(box, 'ab');
  expect([box.value, held.get(), heard]).toEqual(['ab', 'ab', ['a', 'ab']]);
  act(() => held.set('other'));
  expect([box.value, held.get(), heard]).toEqual(['other', 'other', ['a', 'ab']]);
});

test('a box given its value takes a new one from its owner, but no older value a late render brings', async () => {
  const shown: string[] = [];
  function Owner({ value }: { value: string }) {
    return <HeldTextField value={value} label="Box" onChange={(e) => shown.push(e.target.value)} />;
  }
  const view = fakeNative().render(<Owner value="1" />);
  const box = screen.getByRole('textbox', { name: 'Box' }) as HTMLInputElement;
  await userEvent.setup({ delay: null }).type(box, '23');
  expect(shown).toEqual(['12', '123']);
  // A render behind the keys: the box keeps them.
  view.rerender(<Owner value="12" />);
  expect(box.value).toBe('123');
  view.rerender(<Owner value="123" />);
  // A value from elsewhere (a paste normalised, a read): the box shows it.
  view.rerender(<Owner value="7" />);
  expect(box.value).toBe('7');
  expect(shown).toEqual(['12', '123']);
});
