// @vitest-environment jsdom
// The Monitoring tab as a newcomer meets it: no subscription yet, a node id typed and Add pressed. The first
// add makes a subscription with the default settings and shows it, the row is named by the node's DisplayName
// and its values arrive.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { Workbench } from '../../src/ui/Workbench';
import { fakeNative, type Answerer } from './harness';

// jsdom lays nothing out, so a virtual list would show no row: the item table and the tree are given a height
// here, enough for every row of these tests. The files of a worker share the window: it is put back for them.
const savedClientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('zenk-live-table') || this.getAttribute('role') === 'tree' ? 600 : 0;
    },
  });
});
afterAll(() => {
  if (savedClientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', savedClientHeight);
  else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
});

afterEach(cleanup);

const SUBSCRIPTION_RESULT = { subscriptionId: 4711, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true };
const ITEM_RESULT = { monitoredItemId: 1, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, monitoringMode: 2 };
const NAMES: Record<string, string> = { 'ns=2;s=Counter': 'en:Counter', 'ns=2;s=Pump.Speed': 'Speed' };

const reference = (nodeId: string, displayName: string, nodeClass: number) => ({ nodeId, browseName: `2:${displayName}`, displayName, nodeClass, referenceTypeId: 'ns=0;i=35', isForward: true });
const CHILDREN: Record<string, unknown[]> = {
  'ns=0;i=84': [reference('ns=0;i=85', 'Objects', 1)],
  'ns=0;i=85': [reference('ns=2;s=Counter', 'Counter', 2), reference('ns=2;s=Pump.Speed', 'Speed', 2), reference('ns=2;s=Pump', 'Pump', 1)],
};

/** A server with two variables under Objects: browsed, their DisplayNames read, subscriptions and items created. */
const server: Answerer = (name, fields) => {
  if (name === 'Browse') return { status: 0, result: { references: CHILDREN[(fields.nodeToBrowse as { nodeId: string }).nodeId] ?? [] } };
  if (name === 'CreateSubscription') return { status: 0, result: SUBSCRIPTION_RESULT };
  if (name === 'CreateMonitoredItems') {
    const nodeId = (fields.itemToMonitor as { nodeId: string }).nodeId;
    return NAMES[nodeId] ? { status: 0, result: ITEM_RESULT } : { status: 0x80340000 };
  }
  if (name === 'Read') {
    const { nodeId, attributeId } = fields.nodeToRead as { nodeId: string; attributeId: number };
    if (attributeId === 4 && NAMES[nodeId]) return { status: 0, result: { valueText: NAMES[nodeId] } };
    return { status: 0x80340000 };
  }
  return { status: 0, result: {} };
};

const rows = () => document.querySelectorAll('.zenk-monitored-item');
const cellsOf = (row: Element) => [...row.children].map((cell) => cell.textContent);

test('with no subscription, typed node ids are added to a new default subscription and named by their DisplayName', async () => {
  const native = fakeNative(server);
  native.connection('connected');
  native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  expect(native.named('CreateSubscription')).toEqual([]);

  const box = screen.getByRole('textbox', { name: 'Node ids' });
  await user.type(box, 'ns=2;s=Counter');
  expect((box as HTMLTextAreaElement).value).toBe('ns=2;s=Counter');
  await user.click(screen.getByRole('button', { name: 'Add' }));

  await waitFor(() => expect(rows()).toHaveLength(1));
  expect(native.named('CreateSubscription')).toHaveLength(1);
  expect(native.named('CreateSubscription')[0].fields).toMatchObject({ requestedPublishingInterval: 500, publishingEnabled: true });
  // The new subscription is the one shown.
  await waitFor(() => expect(screen.getByRole('combobox', { name: 'Subscription' }).textContent).toMatch(/Subscription 1 · 500 ms · id 4711/));
  await waitFor(() => expect(cellsOf(rows()[0])[0]).toBe('Counter'));
  expect(cellsOf(rows()[0])[1]).toBe('ns=2;s=Counter');

  const item = native.named('CreateMonitoredItems')[0].fields.monitoredItem as number;
  await act(async () => native.notify([{ type: 'dataChange', monitoredItem: item, value: { UaType: 7, Value: 42, Status: { Code: 0 }, SourceTimestamp: '2026-01-01T00:00:00Z' } }]));
  await waitFor(() => expect(cellsOf(rows()[0])[2]).toBe('42'));

  // A second add goes to the same subscription; an id the server does not know keeps its id as its name.
  await user.type(box, 'ns=2;s=Pump.Speed, ns=2;s=NoSuchNode');
  await user.keyboard('{Enter}');
  await waitFor(() => expect(rows()).toHaveLength(3));
  expect(native.named('CreateSubscription')).toHaveLength(1);
  await waitFor(() => expect([...rows()].map((row) => cellsOf(row)[0])).toEqual(['Counter', 'Speed', 'ns=2;s=NoSuchNode']));
  expect(within(document.querySelector('.zenk-monitoring-error') as HTMLElement).getByText(/1 of 2 items were refused/)).toBeTruthy();
});

test('a variable is monitored from the node details and from the tree menu, into one new subscription', async () => {
  const native = fakeNative(server);
  native.connection('connected');
  native.render(<Workbench />);
  const user = userEvent.setup({ delay: null });
  const treeRow = (name: string) => screen.getAllByRole('treeitem').find((row) => row.textContent === name);
  await waitFor(() => expect(treeRow('Objects')).toBeTruthy());
  await user.dblClick(treeRow('Objects')!);
  await waitFor(() => expect(treeRow('Counter')).toBeTruthy());

  // The details of a variable offer Monitor; it opens the Monitoring tab with the item.
  await user.click(treeRow('Counter')!);
  // The details' code loads on first use.
  await user.click(await screen.findByRole('button', { name: 'Monitor' }));
  await waitFor(() => expect(screen.getByRole('tab', { name: 'Monitoring' }).getAttribute('aria-selected')).toBe('true'));
  await waitFor(() => expect([...rows()].map((row) => cellsOf(row).slice(0, 2))).toEqual([['Counter', 'ns=2;s=Counter']]));

  // The tree's menu offers Monitor for a variable, not for an object.
  await user.pointer({ keys: '[MouseRight]', target: treeRow('Pump')! });
  expect(within(await screen.findByRole('menu')).queryByRole('menuitem', { name: 'Monitor' })).toBeNull();
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  await user.pointer({ keys: '[MouseRight]', target: treeRow('Speed')! });
  await user.click(within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Monitor' }));
  await waitFor(() => expect([...rows()].map((row) => cellsOf(row)[0])).toEqual(['Counter', 'Speed']));
  expect(native.named('CreateSubscription')).toHaveLength(1);
  expect(native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId)).toEqual(['ns=2;s=Counter', 'ns=2;s=Pump.Speed']);

  // Monitor on a node monitored already shows its row instead of adding it again.
  await user.pointer({ keys: '[MouseRight]', target: treeRow('Counter')! });
  await user.click(within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Monitor' }));
  await waitFor(() => expect(document.querySelector('.zenk-item-settings')?.textContent).toMatch(/^Counter/));
  expect(native.named('CreateMonitoredItems')).toHaveLength(2);
});

test("an item's settings applied during the automatic retry are what the restore creates it with", async () => {
  const native = fakeNative(server);
  native.connection('connected');
  native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), 'ns=2;s=Counter');
  await user.click(screen.getByRole('button', { name: 'Add' }));
  await waitFor(() => expect(rows()).toHaveLength(1));
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(1));

  act(() => native.connection('reconnecting', true));
  await user.click(rows()[0]);
  const editor = document.querySelector('.zenk-item-settings') as HTMLElement;
  const sampling = within(editor).getByRole('textbox', { name: 'Sampling ms' });
  await user.clear(sampling);
  await user.type(sampling, '1000');
  const apply = within(editor).getByRole('button', { name: 'Apply' }) as HTMLButtonElement;
  expect(apply.disabled).toBe(false);
  expect(editor.textContent).toMatch(/sent when the automatic retry brings the session back/);
  await user.click(apply);

  act(() => native.connection('connected'));
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(2));
  const restored = native.named('CreateMonitoredItems')[1].fields as { requestedParameters: { samplingInterval: number } };
  expect(restored.requestedParameters.samplingInterval).toBe(1000);
});

// Node ids typed as a user separates them (lines, commas or spaces) are one item each; a space inside a string id
// stays in it.
const IDS_SUBSCRIPTION = { subscriptionId: 1, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true };
const IDS_ITEM = { monitoredItemId: 1, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, monitoringMode: 2 };

test.each([
  ['spaces', 'ns=2;s=Counter ns=2;s=Pump.Speed  ns=3;i=7', ['ns=2;s=Counter', 'ns=2;s=Pump.Speed', 'ns=3;i=7']],
  ['commas', 'ns=2;s=Counter, ns=2;s=Pump.Speed', ['ns=2;s=Counter', 'ns=2;s=Pump.Speed']],
  ['a space inside a string id', 'ns=2;s=Feed Pump ns=2;s=Counter', ['ns=2;s=Feed Pump', 'ns=2;s=Counter']],
])('ids separated by %s are one item each', async (_name, typed, expected) => {
  const native = fakeNative((name) => {
    if (name === 'CreateSubscription') return { status: 0, result: IDS_SUBSCRIPTION };
    if (name === 'CreateMonitoredItems') return { status: 0, result: IDS_ITEM };
    return { status: 0, result: {} };
  });
  native.connection('connected');
  native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), typed);
  await user.click(screen.getByRole('button', { name: 'Add' }));
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(expected.length));
  expect(native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId)).toEqual(expected);
});
