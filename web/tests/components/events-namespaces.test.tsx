// @vitest-environment jsdom
// The event item across a restart that numbered the server's namespaces otherwise: the re-created item selects
// the same fields and filters on the same nodes under the new indexes, or it goes and the pane says why; and
// answers of an earlier session do not write what the pane holds of this one.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { EventsPane } from '../../src/ui/EventsPane';
import { fakeNative, type Answerer, type FakeNative } from './harness';

afterEach(cleanup);

const UA = 'http://opcfoundation.org/UA/';
const BEFORE = [UA, 'urn:plant:a', 'urn:plant:b'];
/** After the restart: urn:plant:b first, urn:plant:a gone. */
const AFTER = [UA, 'urn:plant:b', 'urn:plant:c'];

const connected = (native: FakeNative, namespaces: string[]) =>
  act(() => native.notify([{ type: 'clientState', state: 'connected', status: 0, namespaces }]));
const reconnect = (native: FakeNative, namespaces: string[]) => {
  act(() => native.connection('reconnecting', true));
  connected(native, namespaces);
};

/** The ContentFilter the native side compiles from "(OFTYPE <type>) AND (<path> > 5)", in the stack's JSON form. */
const compiled = (type: string, path: string) =>
  JSON.stringify({
    Elements: [
      { FilterOperator: 10, FilterOperands: [{ UaTypeId: 'i=592', Index: 1 }, { UaTypeId: 'i=592', Index: 2 }] },
      { FilterOperator: 14, FilterOperands: [{ UaTypeId: 'i=595', Value: { UaType: 17, Value: type } }] },
      {
        FilterOperator: 2,
        FilterOperands: [
          { UaTypeId: 'i=601', TypeDefinitionId: 'i=2041', BrowsePath: [path], AttributeId: 13, IndexRange: null },
          { UaTypeId: 'i=595', Value: { UaType: 6, Value: 5 } },
        ],
      },
    ],
  });
const whereText = (type: string, path: string) => `(OFTYPE {"UaType":17,"Value":"${type}"}) AND (/${path} > 5)`;

const answers =
  (filterJson: string): Answerer =>
  (name, fields) => {
    if (name === 'NormalizeEventWhere') return { status: 0, result: { filterJson, elementIds: [] } };
    if (name === 'NormalizeEventOperand') return { status: 0, result: { text: fields.text } };
    return { status: 0, result: { monitoredItemId: 1, queueSize: 10 } };
  };

const typeWhere = (text: string) => {
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(box, text);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

/** Subscribes with a field of `field` and the Where condition on `type` and `path`, under the table BEFORE. */
async function subscribed(type: string, path: string, field = path) {
  const native = fakeNative(answers(compiled(type, path)));
  connected(native, BEFORE);
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Field to add' }), `/${field}{Enter}`);
  await waitFor(() => expect(within(document.querySelector('.zenk-events-fields') as HTMLElement).getByText(`/${field}`)).toBeTruthy());
  typeWhere(whereText(type, path));
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);
  native.sent.length = 0;
  return { native, user };
}

test('after the table moved the re-created item selects and filters on the same nodes, and the pane shows them', async () => {
  const { native } = await subscribed('ns=2;i=3000', '2:Level');
  reconnect(native, AFTER);
  await screen.findByText(/restored after the connection was lost/);
  const created = native.named('CreateEventMonitoredItem').map((s) => s.fields);
  expect(created).toHaveLength(1);
  expect(created[0].whereFilterJson).toBe(compiled('ns=1;i=3000', '1:Level'));
  expect(created[0].fieldPaths).toEqual(['/Time', '/Severity', '/SourceName', '/Message', '/EventType', '/1:Level']);
  // The pane shows what the server now runs: the Where text and the column under the new indexes.
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  expect(box.value).toBe('((OFTYPE {"UaType":17,"Value":"ns=1;i=3000"}) AND (/1:Level GREATERTHAN {"UaType":6,"Value":5}))');
  const chips = within(document.querySelector('.zenk-events-fields') as HTMLElement);
  expect(chips.getByText('/1:Level')).toBeTruthy();
  expect(chips.queryByText('/2:Level')).toBeNull();
});

test.each([
  ['its Where condition', 'ns=1;i=3000', '2:Level', '2:Level'],
  ['a select clause', 'i=2041', '2:Level', '1:Level'],
])('an item with %s in a namespace the server no longer has goes with a notice, and Subscribe creates one again', async (_part, type, path, field) => {
  const { native, user } = await subscribed(type, path, field);
  reconnect(native, AFTER);
  await screen.findByText(/The event item was not restored: the server no longer has namespace urn:plant:a/);
  expect(native.named('CreateEventMonitoredItem')).toEqual([]);
  // The pane is online for the session: the next Subscribe is sent at once.
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await waitFor(() => expect(native.named('CreateEventMonitoredItem')).toHaveLength(1));
  await screen.findByText(/^Monitoring/);
});

test("a CreateSubscription answer of the session before does not write the pane's handles", async () => {
  let holdSubscription = true;
  const native = fakeNative((name) => {
    if (name === 'CreateSubscription' && holdSubscription) return null;
    return { status: 0, result: { monitoredItemId: 1, queueSize: 10 } };
  });
  connected(native, BEFORE);
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await waitFor(() => expect(native.held.map((s) => s.name)).toEqual(['CreateSubscription']));
  const stale = native.held[0];

  // The connection drops with the create out; the next session creates the subscription and the item anew.
  holdSubscription = false;
  reconnect(native, BEFORE);
  await screen.findByText(/^Monitoring/);
  const current = native.named('CreateSubscription')[1].fields.subscription;
  const item = native.named('CreateEventMonitoredItem')[0].fields;
  expect(item.subscription).toBe(current);

  // The old session's answer comes now: nothing more is sent for it, and the item is still the one just made.
  await act(async () => native.answer(stale, 0, { subscriptionId: 9 }));
  await user.click(screen.getByRole('button', { name: 'Pause item' }));
  await waitFor(() => expect(native.named('SetEventMonitoringMode')).toHaveLength(1));
  expect(native.named('CreateEventMonitoredItem')).toHaveLength(1);
  expect(native.named('SetEventMonitoringMode')[0].fields).toMatchObject({ subscription: current, monitoredItem: item.monitoredItem });
});

test.each(['before', 'after'])('an Apply of the retry whose filter is normalized %s the session is back under the moved table is created under the new indexes', async (order) => {
  const { native, user } = await subscribed('ns=2;i=3000', '2:Level');
  act(() => native.connection('reconnecting', true));
  await screen.findByText(/re-created when the automatic retry/);
  typeWhere(whereText('ns=2;i=3001', '2:Level'));
  const answerer = answers(compiled('ns=2;i=3001', '2:Level'));
  native.setAnswerer((name, fields) => (name === 'NormalizeEventWhere' ? null : answerer(name, fields)));
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  await screen.findByText(/with the new settings/);
  const normalize = native.held.find((s) => s.name === 'NormalizeEventWhere')!;
  const answer = () => act(async () => native.answer(normalize, 0, { filterJson: compiled('ns=2;i=3001', '2:Level'), elementIds: [] }));
  if (order === 'before') await answer();
  connected(native, AFTER);
  if (order === 'after') await answer();

  await screen.findByText(/restored after the connection was lost/);
  const created = native.named('CreateEventMonitoredItem').map((s) => s.fields);
  expect(created.map((fields) => fields.whereFilterJson)).toEqual([compiled('ns=1;i=3001', '1:Level')]);
  expect(created[0].fieldPaths).toContain('/1:Level');
});
