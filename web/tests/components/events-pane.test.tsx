// @vitest-environment jsdom
// The Events pane as a user works it: typing the Where condition at 60 ms a key while events stream in, then
// Apply at once. A key must cost little (it neither renders the table again nor compiles the text more than
// once), or the window's key queue falls behind and the click overtakes the last keys.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { forwardRef, type ComponentProps } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import { EventsPane } from '../../src/ui/EventsPane';
import { fakeNative } from './harness';

const counts = vi.hoisted(() => ({ gridRenders: 0, compiles: 0 }));

vi.mock('@mui/x-data-grid', async (importOriginal) => {
  const grid = await importOriginal<typeof import('@mui/x-data-grid')>();
  const Counted = forwardRef<HTMLDivElement, ComponentProps<typeof grid.DataGrid>>((props, ref) => {
    ++counts.gridRenders;
    return <grid.DataGrid {...props} ref={ref} />;
  });
  return { ...grid, DataGrid: Counted };
});

vi.mock('../../src/lib/where-language', async (importOriginal) => {
  const language = await importOriginal<typeof import('../../src/lib/where-language')>();
  return {
    ...language,
    compileWhere: (...args: Parameters<typeof language.compileWhere>) => {
      ++counts.compiles;
      return language.compileWhere(...args);
    },
  };
});

afterEach(cleanup);

const eventItem = (monitoredItem: number, severity: number) => ({
  type: 'event',
  monitoredItem,
  fields: [{ UaType: 5, Value: severity }, { UaType: 21, Value: { Text: `at ${severity}` } }, { UaType: 13, Value: '2026-01-01T00:00:00Z' }],
});

test('the Where text typed at 60 ms a key while events arrive is what Apply sends, and a key stays cheap', async () => {
  const native = fakeNative((name, fields) =>
    name === 'NormalizeEventWhere'
      ? { status: 0, result: { filterJson: JSON.stringify(fields), elementIds: [] } }
      : { status: 0, result: { monitoredItemId: 1, queueSize: 10 } },
  );
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  const item = native.named('CreateEventMonitoredItem')[0]?.fields.monitoredItem as number;
  expect(item).toBeGreaterThan(0);
  // Events arrive between the keys (every second key), so what a key costs is counted apart from them.
  let severity = 0;
  const text = '/Severity >= 500';
  const perKey: { key: string; gridRenders: number; compiles: number }[] = [];
  await user.click(screen.getByRole('textbox', { name: 'Where condition' }));
  for (const [i, key] of [...text].entries()) {
    await new Promise((resolve) => setTimeout(resolve, 60));
    if (i % 2 === 0) await act(async () => native.notify([eventItem(item, (severity += 70) % 1000)]));
    const before = { ...counts };
    await user.keyboard(key);
    perKey.push({ key, gridRenders: counts.gridRenders - before.gridRenders, compiles: counts.compiles - before.compiles });
  }
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  expect(native.named('NormalizeEventWhere').at(-1)?.fields).toEqual({ query: text });
  expect(screen.getByText(/^8 events/)).toBeTruthy();
  expect(perKey.filter((k) => k.gridRenders > 0 || k.compiles > 1)).toEqual([]);
  // The counts come from this file's wrappers: a pane loaded without them would count nothing and pass.
  expect(counts.gridRenders).toBeGreaterThan(0);
  expect(counts.compiles).toBeGreaterThan(0);
});

test('keys that come faster than the page renders are neither rendered one by one nor lost, and a click at once sends them all', async () => {
  const native = fakeNative((name, fields) =>
    name === 'NormalizeEventWhere'
      ? { status: 0, result: { filterJson: JSON.stringify(fields), elementIds: [] } }
      : { status: 0, result: { monitoredItemId: 1, queueSize: 10 } },
  );
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);
  // A busy window delivers its queued keys and the click back to back, with no render between them.
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  const apply = screen.getByRole('button', { name: 'Apply' });
  const text = '/Severity >= 500';
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  const before = counts.compiles;
  act(() => {
    for (let i = 1; i <= text.length; ++i) {
      setValue.call(box, text.slice(0, i));
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
    // No key waited for a render of the editor (its underline layer still shows the text before the keys), and
    // each was compiled once, for the Apply button.
    expect(box.previousElementSibling?.textContent).toBe('');
    expect(counts.compiles - before).toBeLessThanOrEqual(text.length);
    expect(box.value).toBe(text);
    apply.click();
  });
  await waitFor(() => expect(native.named('NormalizeEventWhere').at(-1)?.fields).toEqual({ query: text }));
  expect(box.value).toBe(text);
  expect(box.previousElementSibling?.textContent).toBe(text);
});

test('switching to blocks right after a key converts the text the box shows', async () => {
  const native = fakeNative(() => ({ status: 0, result: {} }));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(box, '/Severity > 400');
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => {
    setValue.call(box, '(/Severity > 400) AND (/Severity < 800)');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    (document.querySelector('.zenk-where-mode-visual') as HTMLElement).click();
  });
  await waitFor(() => expect(document.querySelectorAll('.zenk-where-block').length).toBe(3));
});

test('Apply is refused while the Where condition is wrong, and follows the key that mends it at once', async () => {
  const native = fakeNative(() => ({ status: 0, result: { monitoredItemId: 1, queueSize: 10 } }));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  const apply = screen.getByRole('button', { name: 'Subscribe' }) as HTMLButtonElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  const type = (text: string) => {
    setValue.call(box, text);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  };
  act(() => type('/Severity >'));
  expect(apply.disabled).toBe(true);
  act(() => {
    type('/Severity > 4');
    expect(apply.disabled).toBe(false); // before the editor renders
  });
});

test('Apply during the automatic retry changes what the restore creates; during the restore it cannot add a second item', async () => {
  const native = fakeNative((name, fields) =>
    name === 'NormalizeEventWhere'
      ? { status: 0, result: { filterJson: JSON.stringify(fields), elementIds: [] } }
      : name === 'CreateSubscription' && native.sent.filter((s) => s.name === 'CreateSubscription').length > 1
        ? null // the restore's subscription: held
        : { status: 0, result: { monitoredItemId: 1, queueSize: 10 } },
  );
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);

  act(() => native.connection('reconnecting', true));
  await screen.findByText(/re-created when the automatic retry/);
  await user.type(screen.getByRole('textbox', { name: 'Where condition' }), '/Severity >= 500');
  const before = native.sent.length;
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  expect(native.sent.slice(before).map((s) => s.name)).toEqual(['NormalizeEventWhere']);
  await screen.findByText(/with the new settings/);

  act(() => native.connection('connected'));
  await screen.findByText(/re-creating the event item/);
  const apply = screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement;
  expect(apply.disabled).toBe(true);
  await userEvent.setup({ pointerEventsCheck: 0 }).click(apply);
  const restoring = native.held.find((s) => s.name === 'CreateSubscription')!;
  await act(async () => native.answer(restoring, 0, {}));
  await screen.findByText(/restored after the connection was lost/);
  const items = native.named('CreateEventMonitoredItem');
  expect(items).toHaveLength(2); // the first Subscribe and the restore, nothing more
  expect(JSON.stringify(items[1].fields)).toContain('Severity >= 500');
  expect(native.named('CreateSubscription')).toHaveLength(2);
});

test.each(['before', 'after'])('Apply during the retry whose filter is normalized %s the session is back: the restore creates the new filter and the pane works on', async (order) => {
  let holdNormalize = false;
  const native = fakeNative((name, fields) =>
    name === 'NormalizeEventWhere'
      ? holdNormalize
        ? null
        : { status: 0, result: { filterJson: JSON.stringify(fields), elementIds: [] } }
      : { status: 0, result: { monitoredItemId: 1, queueSize: 10 } },
  );
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);

  act(() => native.connection('reconnecting', true));
  await screen.findByText(/re-created when the automatic retry/);
  await user.type(screen.getByRole('textbox', { name: 'Where condition' }), '/Severity >= 500');
  holdNormalize = true;
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  await screen.findByText(/with the new settings/);
  const normalize = native.held.find((s) => s.name === 'NormalizeEventWhere')!;
  const answer = () => act(async () => native.answer(normalize, 0, { filterJson: JSON.stringify(normalize.fields), elementIds: [] }));
  holdNormalize = false;
  if (order === 'before') await answer();
  act(() => native.connection('connected'));
  if (order === 'after') await answer();

  await screen.findByText(/restored after the connection was lost/);
  const items = native.named('CreateEventMonitoredItem');
  expect(items).toHaveLength(2);
  expect(JSON.stringify(items[1].fields)).toContain('Severity >= 500');
  expect((screen.getByRole('button', { name: 'Stop' }) as HTMLButtonElement).disabled).toBe(false);
  // Apply goes to the server again.
  await user.click(screen.getByRole('button', { name: 'Apply' }));
  await waitFor(() => expect(native.named('ModifyEventMonitoredItem')).toHaveLength(1));
});

test('connected to another server, the events of the old one are gone from the table', async () => {
  const native = fakeNative(() => ({ status: 0, result: { monitoredItemId: 1, queueSize: 10 } }));
  await act(() => native.session.configure({ endpointUrl: 'opc.tcp://plant-a:4840' } as Parameters<typeof native.session.configure>[0]));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  const item = native.named('CreateEventMonitoredItem')[0].fields.monitoredItem as number;
  await act(async () => native.notify([eventItem(item, 700), eventItem(item, 800)]));
  expect(screen.getByText(/^2 events/)).toBeTruthy();

  act(() => native.connection('disconnected', true));
  expect(screen.getByText(/^2 events/)).toBeTruthy(); // still there to look at after a disconnect
  await act(() => native.session.configure({ endpointUrl: 'opc.tcp://plant-b:4840' } as Parameters<typeof native.session.configure>[0]));
  act(() => native.connection('connected'));
  expect(screen.getByText(/^0 events/)).toBeTruthy();
});

test('Pause item and Resume item are one button that stays where it was clicked', async () => {
  const native = fakeNative(() => ({ status: 0, result: { monitoredItemId: 1, queueSize: 10 } }));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await screen.findByText(/^Monitoring/);
  const toggle = screen.getByRole('button', { name: 'Pause item' });
  const place = () => [...toggle.parentElement!.children].indexOf(toggle);
  const before = place();
  // Clicked twice on the same spot: paused, then reporting again.
  await user.click(toggle);
  await screen.findByText(/^Paused \(Disabled\)/);
  expect(toggle.isConnected && toggle.textContent).toBe('Resume item');
  expect(place()).toBe(before);
  await user.click(toggle);
  await screen.findByText(/^Monitoring/);
  expect(toggle.isConnected && toggle.textContent).toBe('Pause item');
  expect(place()).toBe(before);
  expect(native.named('SetEventMonitoringMode').map((s) => s.fields.monitoringMode)).toEqual([0, 2]);
});

test('the notifier and the event type are named: standard ids at once, others read once per connection', async () => {
  const native = fakeNative(
    (name, fields) => {
      const read = (fields.nodeToRead ?? {}) as { nodeId?: string; attributeId?: number };
      if (name === 'Read' && read.attributeId === 4)
        return read.nodeId === 'ns=2;s=Line1' ? { status: 0, result: { valueText: 'en:Line 1' } } : { status: 0, result: { valueText: 'BadNodeIdUnknown (0x80340000)' } };
      return { status: 0, result: {} };
    },
    { readNames: true },
  );
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const field = (label: string) => screen.getByRole('textbox', { name: label }).closest('.MuiTextField-root')!;
  expect(field('Notifier').textContent).toContain('Server');
  expect(field('Event type').textContent).toContain('BaseEventType');
  expect(native.named('Read')).toEqual([]);

  const user = userEvent.setup();
  const notifier = screen.getByRole('textbox', { name: 'Notifier' });
  await user.clear(notifier);
  await user.type(notifier, 'ns=2;s=Line1');
  await waitFor(() => expect(field('Notifier').textContent).toContain('Line 1'));
  const reads = () => native.named('Read').map((s) => (s.fields.nodeToRead as { nodeId: string }).nodeId);
  // Read once the id is typed, not for every part of it.
  expect(reads()).toEqual(['ns=2;s=Line1']);
  await user.hover(within(field('Notifier') as HTMLElement).getByText('Line 1'));
  expect((await screen.findByRole('tooltip')).textContent).toContain('ns=2;s=Line1');

  // Typed again: the name is known, nothing is read.
  await user.clear(notifier);
  await user.type(notifier, 'i=85');
  await waitFor(() => expect(field('Notifier').textContent).toContain('Objects'));
  await user.clear(notifier);
  await user.type(notifier, 'ns=2;s=Line1');
  await waitFor(() => expect(field('Notifier').textContent).toContain('Line 1'));
  expect(reads()).toEqual(['ns=2;s=Line1']);

  // Another connection may be another server: read again.
  act(() => native.connection('disconnected', true));
  act(() => native.connection('connected'));
  await waitFor(() => expect(reads()).toEqual(['ns=2;s=Line1', 'ns=2;s=Line1']));
  await waitFor(() => expect(field('Notifier').textContent).toContain('Line 1'));
});
