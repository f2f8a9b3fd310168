// @vitest-environment jsdom
// A server that comes back with another namespace table (a restart that registered its namespaces in another
// order): the items, the event item's notifier, the tree and History follow their namespaces' URIs; what has no
// namespace any more goes, and the user is told. No stored index goes to the moved table.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { EventsPane } from '../../src/ui/EventsPane';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { Workbench } from '../../src/ui/Workbench';
import { fakeNative, type FakeNative } from './harness';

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

const UA = 'http://opcfoundation.org/UA/';
const BEFORE = [UA, 'urn:plant:a', 'urn:plant:b'];
/** After the restart: urn:plant:b first, urn:plant:a gone, a new one. */
const AFTER = [UA, 'urn:plant:b', 'urn:plant:c'];

const connected = (native: FakeNative, namespaces: string[]) =>
  act(() => native.notify([{ type: 'clientState', state: 'connected', status: 0, namespaces }]));
const reconnect = (native: FakeNative, namespaces: string[]) => {
  act(() => native.connection('reconnecting', true));
  connected(native, namespaces);
};

const SUBSCRIPTION = { subscriptionId: 1, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true };
const ITEM = { monitoredItemId: 1, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, monitoringMode: 2 };
const answers = (name: string) =>
  name === 'CreateSubscription' ? { status: 0, result: SUBSCRIPTION } : name.includes('MonitoredItem') ? { status: 0, result: { ...ITEM, queueSize: 10 } } : { status: 0x80340000 };

test('Monitoring: after the table moved the restore creates the items under their URIs, and names those whose namespace is gone', async () => {
  const native = fakeNative(answers);
  connected(native, BEFORE);
  native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), 'ns=2;s=Pump, ns=1;s=Valve, ns=5;i=7, i=2258');
  await user.click(screen.getByRole('button', { name: 'Add' }));
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(4));
  native.sent.length = 0;

  reconnect(native, AFTER);
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(2));
  const ids = native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId);
  expect(ids).toEqual(['ns=1;s=Pump', 'i=2258']);
  const banner = await waitFor(() => document.querySelector('.zenk-monitoring-restore-problems') as HTMLElement);
  expect(banner.textContent).toMatch(/ns=1;s=Valve: BadNodeIdUnknown: the server no longer has namespace urn:plant:a/);
  expect(banner.textContent).toMatch(/ns=5;i=7: BadNodeIdUnknown: namespace index 5 had no URI/);
  await waitFor(() => expect(document.querySelectorAll('.zenk-monitored-item')).toHaveLength(2));

  // The same table again: nothing is remapped.
  native.sent.length = 0;
  reconnect(native, AFTER);
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(2));
  expect(native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId)).toEqual(['ns=1;s=Pump', 'i=2258']);
});

test.each([
  ['ns=2;s=Tank', 'ns=1;s=Tank', null],
  ['ns=1;s=Gone', null, /the server no longer has namespace urn:plant:a/],
])('Events: the notifier %s after the table moved', async (notifier, expected, problem) => {
  const native = fakeNative((name, fields) => (name === 'NormalizeEventWhere' ? { status: 0, result: { filterJson: JSON.stringify(fields) } } : answers(name)));
  connected(native, BEFORE);
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  const box = screen.getByRole('textbox', { name: 'Notifier' });
  await user.clear(box);
  await user.type(box, notifier);
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);
  native.sent.length = 0;

  reconnect(native, AFTER);
  if (expected) {
    await screen.findByText(/restored after the connection was lost/);
    expect(native.named('CreateEventMonitoredItem').map((s) => s.fields.nodeId)).toEqual([expected]);
    expect((screen.getByRole('textbox', { name: 'Notifier' }) as HTMLInputElement).value).toBe(expected);
  } else {
    await screen.findByText(problem!);
    expect(native.named('CreateEventMonitoredItem')).toEqual([]);
  }
});

test.each([
  ['read under a known table', false],
  // A session whose table could not be read holds the indexes of the last known one.
  ['read in a session whose table was not read', true],
])('the tree and History follow the moved table (%s): the expanded nodes are browsed under the new index, the selection and its values stay', async (_, unknownBetween) => {
  // The plant's nodes are in urn:plant:b, at index `plantIndex` of the server's table.
  const served = { plantIndex: 2 };
  const plant = (name: string) => `ns=${served.plantIndex};s=${name}`;
  const ref = (nodeId: string, displayName: string, nodeClass: number) => ({ nodeId, browseName: `2:${displayName}`, displayName, nodeClass, referenceTypeId: 'ns=0;i=35', isForward: true });
  const native = fakeNative((name, fields) => {
    if (name === 'Browse') {
      const nodeId = (fields.nodeToBrowse as { nodeId: string }).nodeId;
      const children: Record<string, unknown[]> = {
        'ns=0;i=84': [ref('ns=0;i=85', 'Objects', 1)],
        'ns=0;i=85': [ref(plant('Line'), 'Line', 1)],
        [plant('Line')]: [ref(plant('Motor'), 'Motor', 2)],
      };
      return children[nodeId] ? { status: 0, result: { references: children[nodeId], nextOffset: null } } : { status: 0x80340000 };
    }
    if (name === 'HistoryReadRaw') return { status: 0, result: { values: [{ UaType: 11, Value: 1, SourceTimestamp: '2026-01-01T00:00:01Z' }], continuationPoint: '' } };
    if (name === 'Read') return { status: 0, result: { valueText: 'true' } };
    return { status: 0, result: {} };
  });
  native.render(<Workbench />);
  await act(async () => {
    await native.session.configure({ endpointUrl: 'opc.tcp://plant:4840', security: native.session.getState().security });
  });
  connected(native, BEFORE);
  const user = userEvent.setup();
  const tree = () => screen.getByRole('tree', { name: 'Address space', hidden: true });
  const row = (name: string) => within(tree()).queryAllByRole('treeitem', { hidden: true }).find((item) => item.textContent === name) ?? null;
  for (const name of ['Objects', 'Line']) {
    await waitFor(() => expect(row(name)).not.toBeNull());
    await user.dblClick(row(name)!);
    await waitFor(() => expect(row(name)!.getAttribute('aria-expanded')).toBe('true'));
  }
  await waitFor(() => expect(row('Motor')).not.toBeNull());
  await user.click(row('Motor')!);
  await user.click(await screen.findByRole('tab', { name: 'History' }));
  if (unknownBetween) reconnect(native, []);
  const summary = () => document.querySelector('.zenk-history-pane .zenk-history-summary')?.textContent ?? '';
  await user.click(within(document.querySelector('.zenk-history-pane') as HTMLElement).getByRole('button', { name: 'Read' }));
  await waitFor(() => expect(summary()).toMatch(/^1 values? in 1 page/));

  native.sent.length = 0;
  served.plantIndex = 1;
  reconnect(native, AFTER);
  await waitFor(() => expect(native.named('Browse').map((s) => (s.fields.nodeToBrowse as { nodeId: string }).nodeId)).toContain('ns=1;s=Line'));
  expect(native.named('Browse').map((s) => (s.fields.nodeToBrowse as { nodeId: string }).nodeId)).not.toContain('ns=2;s=Line');
  await waitFor(() => expect(row('Motor')?.getAttribute('aria-selected')).toBe('true'));
  expect(summary()).toMatch(/^1 values? in 1 page/);
  // History reads on under the new index.
  await user.click(within(document.querySelector('.zenk-history-pane') as HTMLElement).getByRole('button', { name: 'Read' }));
  await waitFor(() => expect(native.named('HistoryReadRaw').at(-1)?.fields.nodeId).toBe('ns=1;s=Motor'));
});
