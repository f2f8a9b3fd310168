// @vitest-environment jsdom
// Edits made during or just before an automatic retry, as the page sees the native side answer them: the
// server a session comes back to holds what the user last applied, after one or two reconnects and whichever
// way the late answers of an ended session fall.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { EventsPane } from '../../src/ui/EventsPane';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { fakeNative, type Sent } from './harness';

const savedClientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('zenk-live-table') ? 600 : 0;
    },
  });
});
afterAll(() => {
  if (savedClientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', savedClientHeight);
  else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
});
afterEach(cleanup);

const BAD_DISCONNECT = 0x80ad0000;
const SUBSCRIPTION_RESULT = { subscriptionId: 9, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true };
const itemResult = (fields: Record<string, unknown>) => ({
  monitoredItemId: 1,
  samplingInterval: (fields.requestedParameters as { samplingInterval?: number } | undefined)?.samplingInterval ?? 250,
  queueSize: 1,
  discardOldest: true,
  deadbandType: 0,
  deadbandValue: 0,
  monitoringMode: 2,
});

/**
 * A server behind the native side: each session holds only what was created in it. Operations named in `hold`
 * stay out until the test answers them; an answer after the session ended is BadDisconnect, as the native
 * side answers an operation the connection cut.
 */
function sessionServer() {
  const server = { session: 0, hold: new Set<string>(), items: new Map<unknown, Record<string, unknown>>() };
  const sessionOf = new Map<Sent, number>();
  const apply = (name: string, fields: Record<string, unknown>) => {
    if (name === 'NormalizeEventWhere') return { status: 0, result: { filterJson: JSON.stringify(fields), elementIds: [] } };
    if (name === 'CreateSubscription') return { status: 0, result: SUBSCRIPTION_RESULT };
    if (name === 'CreateEventMonitoredItem' || name === 'ModifyEventMonitoredItem' || name === 'CreateMonitoredItems' || name === 'ModifyMonitoredItems') {
      server.items.set(fields.monitoredItem, { ...server.items.get(fields.monitoredItem), ...fields });
      return { status: 0, result: { ...itemResult(fields), queueSize: 10 } };
    }
    if (name === 'DeleteEventMonitoredItem' || name === 'DeleteMonitoredItems') server.items.delete(fields.monitoredItem);
    return { status: 0, result: {} };
  };
  const native = fakeNative((name, fields) => (server.hold.has(name) ? null : apply(name, fields)));
  return {
    native,
    server,
    /** Holds the next operations of these names. */
    hold: (...names: string[]) => names.forEach((name) => server.hold.add(name)),
    release: () => server.hold.clear(),
    /** Answers a held operation as the server (or the native side, when its session ended) would. */
    async answer(entry: Sent) {
      const session = sessionOf.get(entry) ?? server.session;
      await act(async () => {
        if (session !== server.session) native.answer(entry, BAD_DISCONNECT);
        else {
          const reply = apply(entry.name, entry.fields);
          native.answer(entry, reply.status, reply.result);
        }
      });
    },
    heldOf: (name: string) => {
      const entry = native.held.find((s) => s.name === name)!;
      if (!sessionOf.has(entry)) sessionOf.set(entry, server.session);
      return entry;
    },
    mark: () => native.held.forEach((entry) => sessionOf.has(entry) || sessionOf.set(entry, server.session)),
    drop() {
      this.mark();
      server.session += 1;
      server.items.clear();
      act(() => native.connection('reconnecting', true));
    },
    back() {
      this.mark();
      server.session += 1;
      server.items.clear();
      act(() => native.connection('connected'));
    },
  };
}

const eventFilterOnServer = (server: ReturnType<typeof sessionServer>['server']) =>
  [...server.items.values()].map((fields) => String(fields.whereFilterJson ?? '')).join('|');

async function subscribedEvents() {
  const s = sessionServer();
  s.native.connection('connected');
  s.native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);
  return { ...s, user };
}

const applyWhere = async (user: ReturnType<typeof userEvent.setup>, text: string) => {
  await user.type(screen.getByRole('textbox', { name: 'Where condition' }), text);
  await user.click(screen.getByRole('button', { name: 'Apply' }));
};

test.each(['before', 'after'])(
  "Events: Apply during the retry, then a drop while the restore's create is out, its late answer %s the next reconnect: the server runs the new filter",
  async (order) => {
    const s = await subscribedEvents();
    s.drop();
    await applyWhere(s.user, '/Severity >= 500');
    await screen.findByText(/with the new settings/);
    s.hold('CreateSubscription', 'CreateEventMonitoredItem');
    s.back();
    await waitFor(() => expect(s.native.held.length).toBeGreaterThan(0));
    const restoring = s.heldOf(s.native.held[0].name);
    s.drop();
    await screen.findByText(/re-created with the new settings when the automatic retry/);
    s.release();
    if (order === 'before') await s.answer(restoring);
    s.back();
    if (order === 'after') await s.answer(restoring);
    await screen.findByText(/restored after the connection was lost/);
    expect(eventFilterOnServer(s.server)).toContain('Severity >= 500');
    expect(s.server.items.size).toBe(1);
  },
);

test.each(['before', 'after'])(
  'Events: an Apply whose Modify is out when the connection drops, answered %s the page hears of it, is what the restore creates',
  async (order) => {
    const s = await subscribedEvents();
    s.hold('ModifyEventMonitoredItem');
    await applyWhere(s.user, '/Severity >= 700');
    const modify = s.heldOf('ModifyEventMonitoredItem');
    s.release();
    if (order === 'before') {
      // The native side cut the operation with the connection before its state change reaches the page.
      await act(async () => s.native.answer(modify, BAD_DISCONNECT));
      await screen.findByText(/was not changed/);
    }
    s.drop();
    if (order === 'after') await s.answer(modify);
    s.back();
    await screen.findByText(/restored after the connection was lost/);
    expect(eventFilterOnServer(s.server)).toContain('Severity >= 700');
    // A second reconnect keeps it.
    s.drop();
    s.back();
    await waitFor(() => expect(eventFilterOnServer(s.server)).toContain('Severity >= 700'));
  },
);

test('Events: a Where the native side refuses during the retry leaves the item as it was, and the pane says so again', async () => {
  const s = await subscribedEvents();
  s.drop();
  s.hold('NormalizeEventWhere');
  await applyWhere(s.user, '/Severity >= 9');
  await screen.findByText(/with the new settings/);
  const normalize = s.heldOf('NormalizeEventWhere');
  s.release();
  await act(async () => s.native.answer(normalize, 0x80ab0000, { message: 'refused' }));
  await screen.findByText('The connection was lost: the event item is re-created when the automatic retry brings the session back');
  s.back();
  await screen.findByText(/restored after the connection was lost/);
  expect(eventFilterOnServer(s.server)).toBe('');
});

async function monitoredItem() {
  const s = sessionServer();
  s.native.connection('connected');
  s.native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), 'ns=2;s=Counter');
  await user.click(screen.getByRole('button', { name: 'Add' }));
  await waitFor(() => expect(document.querySelectorAll('.zenk-monitored-item')).toHaveLength(1));
  return { ...s, user };
}

const samplingOnServer = (server: ReturnType<typeof sessionServer>['server']) =>
  [...server.items.values()].map((fields) => (fields.requestedParameters as { samplingInterval: number }).samplingInterval);

test.each(['before', 'after'])(
  "Monitoring: the item editor's change whose Modify is out at the drop, answered %s the page hears of it, reaches the server after two reconnects",
  async (order) => {
    const s = await monitoredItem();
    await waitFor(() => expect(s.server.items.size).toBe(1));
    await s.user.click(document.querySelector('.zenk-monitored-item')!);
    const editor = document.querySelector('.zenk-item-settings') as HTMLElement;
    const sampling = within(editor).getByRole('textbox', { name: 'Sampling ms' });
    await s.user.clear(sampling);
    await s.user.type(sampling, '1000');
    s.hold('ModifyMonitoredItems');
    await s.user.click(within(editor).getByRole('button', { name: 'Apply' }));
    const modify = s.heldOf('ModifyMonitoredItems');
    s.release();
    if (order === 'before') await act(async () => s.native.answer(modify, BAD_DISCONNECT));
    s.drop();
    if (order === 'after') await s.answer(modify);
    s.hold('CreateMonitoredItems');
    s.back();
    await waitFor(() => expect(s.native.held.some((h) => h.name === 'CreateMonitoredItems')).toBe(true));
    const restoring = s.heldOf('CreateMonitoredItems');
    s.drop();
    s.release();
    s.back();
    await s.answer(restoring);
    await waitFor(() => expect(samplingOnServer(s.server)).toEqual([1000]));
  },
);

test.each(['before', 'after'])(
  'Monitoring: an item whose create is out when the connection drops, answered %s the page hears of it, is created when the session is back',
  async (order) => {
    const s = sessionServer();
    s.native.connection('connected');
    s.native.render(<MonitoringPane shortcuts={[]} />);
    const user = userEvent.setup({ delay: null });
    s.hold('CreateMonitoredItems');
    await user.type(screen.getByRole('textbox', { name: 'Node ids' }), 'ns=2;s=Counter');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(s.native.held.some((h) => h.name === 'CreateMonitoredItems')).toBe(true));
    const create = s.heldOf('CreateMonitoredItems');
    s.release();
    if (order === 'before') await act(async () => s.native.answer(create, BAD_DISCONNECT));
    s.drop();
    if (order === 'after') await s.answer(create);
    s.back();
    await waitFor(() => expect(samplingOnServer(s.server)).toEqual([250]));
    await waitFor(() => expect(document.querySelector('.zenk-monitored-item')?.textContent).not.toMatch(/Bad/));
    expect(document.querySelector('.zenk-monitoring-restore-problems')).toBeNull();
  },
);

test('Monitoring: during the automatic retry an id typed and added is queued with its subscription, and the Publishing switch keeps its change for the session', async () => {
  const s = sessionServer();
  s.native.connection('connected');
  s.native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  s.drop();
  const before = s.native.sent.length;
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), 'ns=2;s=Counter');
  const add = screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
  expect(add.disabled).toBe(false);
  await user.click(add);
  await waitFor(() => expect(document.querySelectorAll('.zenk-monitored-item')).toHaveLength(1));
  const publishing = screen.getByRole('switch', { name: 'Publishing' }) as HTMLInputElement;
  expect(publishing.disabled).toBe(false);
  expect(publishing.checked).toBe(true);
  await user.click(publishing);
  await waitFor(() => expect((screen.getByRole('switch', { name: 'Publishing' }) as HTMLInputElement).checked).toBe(false));
  // Nothing but the name lookup goes to a session that is not there.
  expect(s.native.sent.slice(before).map((sent) => sent.name).filter((name) => name !== 'Read')).toEqual([]);
  s.back();
  await waitFor(() => expect(samplingOnServer(s.server)).toEqual([250]));
  const created = s.native.named('CreateSubscription');
  expect(created).toHaveLength(1);
  expect(created[0].fields.publishingEnabled).toBe(false);
});

test('Events: the events received stay in the table when the item is restored after a reconnect', async () => {
  const s = await subscribedEvents();
  const item = s.native.named('CreateEventMonitoredItem')[0].fields.monitoredItem as number;
  const event = (severity: number) => ({ type: 'event', monitoredItem: item, fields: [{ UaType: 13, Value: '2026-01-01T00:00:00Z' }, { UaType: 5, Value: severity }] });
  await act(async () => s.native.notify([event(100), event(200)]));
  expect(screen.getByText(/^2 events/)).toBeTruthy();
  s.drop();
  s.back();
  await screen.findByText(/restored after the connection was lost/);
  // The count follows the log as a transition: it is read once that had its time.
  await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(screen.getByText(/^2 events/)).toBeTruthy();
});

test('Events: an item the server ended just before the connection dropped comes back as restored, with an Apply of the retry', async () => {
  const s = await subscribedEvents();
  const subscription = s.native.named('CreateSubscription')[0].fields.subscription as number;
  // The server's end of the subscription reaches the page before the connection's.
  await act(async () => s.native.notify([{ type: 'resourceLost', resource: subscription, status: 0 }]));
  s.drop();
  await applyWhere(s.user, '/Severity >= 300');
  s.back();
  await screen.findByText(/restored after the connection was lost/);
  expect(eventFilterOnServer(s.server)).toContain('Severity >= 300');
});
