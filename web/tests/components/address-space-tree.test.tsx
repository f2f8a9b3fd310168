// @vitest-environment jsdom
// The address-space tree as a user works it: expanding and selecting, then a reconnect (the automatic retry, or
// Disconnect and Connect to the same server) keeps what was open; another server starts afresh. Adding or
// deleting a node browses only its parent again. From the keyboard the focused row is the tree's active
// descendant, and Shift+F10 opens the menu of a row that was scrolled out of the virtual list.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MutableRefObject } from 'react';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import type { ReferenceEntry } from '../../src/lib/address-space';
import { AddressSpaceTree, type TreeCommands } from '../../src/ui/AddressSpaceTree';
import { Workbench } from '../../src/ui/Workbench';
import { fakeNative, type FakeNative } from './harness';

afterEach(cleanup);

// The tree's scroll box is 280 px (ten rows) high; scrolling moves it and tells the virtual list. The files of a
// worker share the window: what is changed here is put back for them.
const saved = {
  clientHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight'),
  scrollTo: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTo'),
};
afterAll(() => {
  if (saved.clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', saved.clientHeight);
  else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
  if (saved.scrollTo) Object.defineProperty(Element.prototype, 'scrollTo', saved.scrollTo);
  else delete (Element.prototype as unknown as Record<string, unknown>).scrollTo;
});
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.getAttribute('role') === 'tree' ? 280 : 0;
    },
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    if (typeof options === 'object' && typeof options.top === 'number') this.scrollTop = options.top;
    this.dispatchEvent(new Event('scroll'));
  } as Element['scrollTo'];
});

/** A server's address space: children (display names, node ids under ns=2 by name) of each node id. */
type Space = Record<string, string[]>;
const id = (name: string) => (name === 'Objects' ? 'ns=0;i=85' : name === 'Types' ? 'ns=0;i=86' : `ns=2;s=${name}`);
const reference = (name: string): Partial<ReferenceEntry> => ({
  nodeId: id(name),
  browseName: `2:${name}`,
  displayName: name,
  referenceTypeId: 'ns=0;i=35',
  nodeClass: name.startsWith('Motor') ? 2 : 1,
  isForward: true,
});

/** A fake native side serving `space`: Browse pages of the tree, Good reads, and what was browsed. */
function serving(initial: Space) {
  const server = { space: initial };
  const native = fakeNative((name, fields) => {
    if (name === 'Browse') {
      const nodeId = (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? '';
      const name = Object.keys(server.space).find((key) => id(key) === nodeId || (key === 'Root' && nodeId === 'ns=0;i=84'));
      if (!name) return { status: 0x80340000 }; // BadNodeIdUnknown
      return { status: 0, result: { references: server.space[name].map(reference), nextOffset: null } };
    }
    if (name === 'Read') return { status: 0, result: { valueText: 'x' } };
    if (name === 'DeleteNode') return { status: 0, result: { statusCode: 0 } };
    return { status: 0, result: {} };
  });
  return { server, native };
}

const plant: Space = {
  Root: ['Objects', 'Types'],
  Objects: ['Plant'],
  Plant: ['Line1', 'Line2'],
  Line1: ['Motor1'],
  Line2: ['Motor2'],
  Types: [],
};

// An open menu hides the rest of the window from the accessibility tree: the rows are looked up regardless.
const tree = () => screen.getByRole('tree', { name: 'Address space', hidden: true });
const items = () => within(tree()).queryAllByRole('treeitem', { hidden: true });
const row = (name: string) => items().find((item) => item.textContent === name) ?? null;
const rowNames = () => items().map((item) => item.textContent);
const expanded = () => items().filter((item) => item.getAttribute('aria-expanded') === 'true').map((item) => item.textContent);
const selectedRow = () => items().find((item) => item.getAttribute('aria-selected') === 'true')?.textContent;

async function expand(user: ReturnType<typeof userEvent.setup>, ...names: string[]) {
  for (const name of names) {
    await waitFor(() => expect(row(name)).not.toBeNull());
    await user.dblClick(row(name)!);
    await waitFor(() => expect(row(name)!.getAttribute('aria-expanded')).toBe('true'));
  }
}

async function connectTo(native: FakeNative, endpointUrl: string) {
  await act(async () => {
    await native.session.configure({ endpointUrl, security: native.session.getState().security });
  });
  act(() => native.connection('connected'));
}

test('a reconnect to the same server keeps the expanded nodes, the selection, its details and the browse path', async () => {
  const { server, native } = serving(structuredClone(plant));
  native.render(<Workbench />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1', 'Line2');
  await user.click(row('Motor1')!);
  await waitFor(() => expect(document.querySelector('.zenk-node-details')?.textContent).toContain('ns=2;s=Motor1'));
  const browsePath = screen.getByRole('textbox', { name: 'Browse path' });
  await user.type(browsePath, '/2:Plant');

  // The server goes away and comes back without Line2; the automatic retry restores the session.
  act(() => native.connection('reconnecting', true));
  // During the retry the rows stay on screen, the tree marked busy until the session is back.
  expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Motor1', 'Line2', 'Motor2', 'Types']);
  expect(tree().getAttribute('aria-busy')).toBe('true');
  server.space = { ...server.space, Plant: ['Line1', 'Line3'] };
  const browsedBefore = native.named('Browse').length;
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Motor1', 'Line3', 'Types']));
  expect(tree().getAttribute('aria-busy')).toBeNull();
  expect(expanded()).toEqual(['Root', 'Objects', 'Plant', 'Line1']);
  expect(selectedRow()).toBe('Motor1');
  await waitFor(() => expect(document.querySelector('.zenk-node-details')?.textContent).toContain('ns=2;s=Motor1'));
  expect(screen.getByRole('textbox', { name: 'Browse path' })).toHaveProperty('value', '/2:Plant');
  // Each expanded node was browsed once more; Line2 went with its branch.
  const browsed = native
    .named('Browse')
    .slice(browsedBefore)
    .map((s) => s.fields.nodeToBrowse as { nodeId: string; browseDirection: number })
    .filter((node) => node.browseDirection === 0) // the tree's, not the references of the node details
    .map((node) => node.nodeId);
  expect(browsed.sort()).toEqual(['ns=0;i=84', 'ns=0;i=85', 'ns=2;s=Line1', 'ns=2;s=Plant']);

  // The user's Disconnect, then Connect to the same server: the same again.
  act(() => native.connection('disconnected', true));
  await connectTo(native, 'opc.tcp://plant:4840');
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Motor1', 'Line3', 'Types']));
  expect(selectedRow()).toBe('Motor1');

  // A node that is gone after the reconnect is no longer selected.
  act(() => native.connection('reconnecting', true));
  server.space = { ...server.space, Line1: [] };
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line3', 'Types']));
  expect(selectedRow()).toBeUndefined();
  expect(screen.getByText('Select a node in the address space.')).toBeTruthy();
  // Another server starts fresh: Root with its children, nothing selected, an empty browse path.
  await user.click(row('Line3')!);
  act(() => native.connection('disconnected', true));
  server.space = { Root: ['Objects'], Objects: ['Plant'], Plant: [] };
  await connectTo(native, 'opc.tcp://other:4840');
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects']));
  expect(expanded()).toEqual(['Root']);
  expect(selectedRow()).toBeUndefined();
  expect(document.querySelector('.zenk-node-details')).toBeNull();
  expect(screen.getByRole('textbox', { name: 'Browse path' })).toHaveProperty('value', '');
});

test('adding or deleting a node browses its parent again and keeps the rest of the tree expanded', async () => {
  const { server, native } = serving(structuredClone(plant));
  native.render(<Workbench />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1', 'Line2');

  // Delete Line2 from its context menu.
  fireEvent.contextMenu(row('Line2')!);
  await user.click(await screen.findByRole('menuitem', { name: 'Delete node…' }));
  server.space = { ...server.space, Plant: ['Line1'] };
  await user.click(await screen.findByRole('button', { name: 'Delete node' }));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Motor1', 'Types']));
  expect(expanded()).toEqual(['Root', 'Objects', 'Plant', 'Line1']);
  expect(native.named('DeleteNode')).toHaveLength(1);
});

/** The tree alone, with the commands the workbench gives it. */
function renderTree(native: FakeNative) {
  const commands: MutableRefObject<TreeCommands | null> = { current: null };
  native.render(<AddressSpaceTree commands={commands} onSelect={() => undefined} onEdit={() => undefined} />);
  return commands;
}

test('a node added under an expanded parent shows up and the expanded siblings stay open', async () => {
  const { server, native } = serving(structuredClone(plant));
  act(() => native.connection('connected'));
  const commands = renderTree(native);
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1', 'Line2');
  server.space = { ...server.space, Plant: ['Line1', 'Line2', 'Line9'] };
  act(() => commands.current!.refresh('ns=2;s=Plant')); // what the workbench asks after the AddNode
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Motor1', 'Line2', 'Motor2', 'Line9', 'Types']));
  expect(expanded()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2']);
});

test('the focused row is the active descendant, with its level and place, and Shift+F10 opens the menu of a row scrolled away', async () => {
  const many = Array.from({ length: 60 }, (_, i) => `Item${String(i).padStart(2, '0')}`);
  const { native } = serving({ Root: ['Objects', 'Types'], Objects: many, Types: [], ...Object.fromEntries(many.map((name) => [name, []])) });
  act(() => native.connection('connected'));
  renderTree(native);
  const user = userEvent.setup();
  await expand(user, 'Objects');
  tree().focus(); // Objects, expanded by a double click, is the focused row
  await user.keyboard('{ArrowDown}');
  const active = () => document.getElementById(tree().getAttribute('aria-activedescendant') ?? '');
  expect(active()?.textContent).toBe('Item00');
  expect(active()?.getAttribute('aria-selected')).toBe('true');
  expect([active()?.getAttribute('aria-level'), active()?.getAttribute('aria-posinset'), active()?.getAttribute('aria-setsize')]).toEqual(['3', '1', '60']);
  await user.keyboard('{ArrowDown}');
  expect(active()?.textContent).toBe('Item01');
  const before = active()!.id;
  await user.keyboard('{ArrowUp}{ArrowDown}');
  expect(active()!.id).toBe(before); // the id of a row stays the same

  // The focused row scrolls out of the list; Shift+F10 brings it back and opens its menu.
  act(() => tree().scrollTo({ top: 1400 }));
  await waitFor(() => expect(row('Item01')).toBeNull());
  expect(tree().getAttribute('aria-activedescendant')).toBeNull();
  await user.keyboard('{Shift>}{F10}{/Shift}');
  expect(await screen.findByRole('menu')).toBeTruthy();
  expect(row('Item01')?.getAttribute('aria-selected')).toBe('true');
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  act(() => tree().scrollTo({ top: 1400 }));
  await waitFor(() => expect(row('Item01')).toBeNull());
  fireEvent.keyDown(tree(), { key: 'ContextMenu' });
  expect(await screen.findByRole('menu')).toBeTruthy();
});

test('a selected node whose parent was folded stays selected across a reconnect', async () => {
  const { native } = serving(structuredClone(plant));
  native.render(<Workbench />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1');
  await user.click(row('Motor1')!);
  await waitFor(() => expect(document.querySelector('.zenk-node-details')?.textContent).toContain('ns=2;s=Motor1'));
  await user.click(row('Line1')!.firstElementChild!); // its chevron: folds it, the selection stays
  await waitFor(() => expect(row('Motor1')).toBeNull());

  act(() => native.connection('reconnecting', true));
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2', 'Types']));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(document.querySelector('.zenk-node-details')?.textContent).toContain('ns=2;s=Motor1');
  await user.click(row('Line1')!.firstElementChild!);
  await waitFor(() => expect(selectedRow()).toBe('Motor1'));
});

test('after two reconnects in a row, a late answer of the first writes nothing into the tree', async () => {
  const { server, native } = serving(structuredClone(plant));
  const serve = native.setAnswerer;
  native.render(<AddressSpaceTree onSelect={() => undefined} />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant');
  const plantBrowse = (fields: Record<string, unknown>) => (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId === 'ns=2;s=Plant';
  act(() => native.connection('reconnecting', true));
  // The first restore's Browse of Plant is answered only after the second reconnect, with the first one's end.
  let hold = true;
  const base = (name: string, fields: Record<string, unknown>) => {
    if (name !== 'Browse') return { status: 0, result: {} };
    const nodeId = (fields.nodeToBrowse as { nodeId: string }).nodeId;
    const key = Object.keys(server.space).find((k) => id(k) === nodeId || (k === 'Root' && nodeId === 'ns=0;i=84'));
    return key ? { status: 0, result: { references: server.space[key].map(reference), nextOffset: null } } : { status: 0x80340000 };
  };
  serve((name, fields) => (hold && name === 'Browse' && plantBrowse(fields) ? null : base(name, fields)));
  act(() => native.connection('connected'));
  await waitFor(() => expect(native.held.some((s) => plantBrowse(s.fields))).toBe(true));
  const late = native.held.find((s) => plantBrowse(s.fields))!;
  act(() => native.connection('reconnecting', true));
  hold = false;
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2', 'Types']));
  await act(async () => native.answer(late, 0x808a0000)); // BadNotConnected
  await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
  expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2', 'Types']);
  expect(tree().textContent).not.toMatch(/Bad/);
});

test('the History values already read stay across the automatic retry', async () => {
  const { native } = serving(structuredClone(plant));
  const serve = native.setAnswerer;
  const sample = (second: number) => ({ UaType: 11, Value: second, SourceTimestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString() });
  native.render(<Workbench />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1');
  serve((name, fields) => {
    if (name === 'HistoryReadRaw') return { status: 0, result: { values: [sample(1), sample(2)], continuationPoint: 'cp-1' } };
    if (name === 'Read') return { status: 0, result: { valueText: 'true' } };
    if (name !== 'Browse') return { status: 0, result: {} };
    const nodeId = (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? '';
    const key = Object.keys(plant).find((k) => id(k) === nodeId || (k === 'Root' && nodeId === 'ns=0;i=84'));
    return key ? { status: 0, result: { references: plant[key].map(reference), nextOffset: null } } : { status: 0x80340000 };
  });
  await user.click(row('Motor1')!);
  await user.click(await screen.findByRole('tab', { name: 'History' }));
  const pane = await waitFor(() => document.querySelector('.zenk-history-pane') as HTMLElement);
  await user.click(within(pane).getByRole('button', { name: 'Read' }));
  const summary = () => pane.querySelector('.zenk-history-summary')?.textContent ?? '';
  await waitFor(() => expect(summary()).toMatch(/^2 values in 1 page · more values remain/));

  act(() => native.connection('reconnecting', true));
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toContain('Motor1'));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(summary()).toMatch(/^2 values in 1 page · the connection was lost before the rest of the range was read/);
  expect((within(pane).getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
});

test("the user's Disconnect ends History's read plainly, and another server's session takes the old server's rows away", async () => {
  const { native } = serving(structuredClone(plant));
  const serve = native.setAnswerer;
  const sample = (second: number) => ({ UaType: 11, Value: second, SourceTimestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString() });
  native.render(<Workbench />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant', 'Line1');
  serve((name, fields) => {
    if (name === 'HistoryReadRaw') return { status: 0, result: { values: [sample(1), sample(2)], continuationPoint: 'cp-1' } };
    if (name === 'Read') return { status: 0, result: { valueText: 'true' } };
    if (name !== 'Browse') return { status: 0, result: {} };
    const nodeId = (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? '';
    const key = Object.keys(plant).find((k) => id(k) === nodeId || (k === 'Root' && nodeId === 'ns=0;i=84'));
    return key ? { status: 0, result: { references: plant[key].map(reference), nextOffset: null } } : { status: 0x80340000 };
  });
  await user.click(row('Motor1')!);
  await user.click(await screen.findByRole('tab', { name: 'History' }));
  const pane = await waitFor(() => document.querySelector('.zenk-history-pane') as HTMLElement);
  await user.click(within(pane).getByRole('button', { name: 'Read' }));
  const summary = () => pane.querySelector('.zenk-history-summary')?.textContent ?? '';
  await waitFor(() => expect(summary()).toMatch(/^2 values in 1 page · more values remain/));

  // The user goes on in another tab; the History pane keeps its node while it is not shown.
  await user.click(screen.getByRole('tab', { name: 'Events' }));
  const current = () => document.querySelector('.zenk-history-pane .zenk-history-summary')?.textContent ?? '';
  act(() => native.connection('disconnected', true));
  await waitFor(() => expect(current()).toMatch(/^2 values in 1 page · disconnected before the rest of the range was read/));
  expect(current()).not.toMatch(/connection was lost/);

  await connectTo(native, 'opc.tcp://other:4840');
  act(() => native.connection('disconnected', true));
  await connectTo(native, 'opc.tcp://plant:4840');
  await user.click(screen.getByRole('tab', { name: 'History' }));
  await waitFor(() => expect(current()).not.toMatch(/^2 values/));
  expect(current()).not.toMatch(/connection was lost/);
});

test("a page of a folder opened just before the drop, answered late, writes nothing; the folder loads again when the session is back", async () => {
  const { server, native } = serving(structuredClone(plant));
  const serve = native.setAnswerer;
  native.render(<AddressSpaceTree onSelect={() => undefined} />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects');
  const plantBrowse = (fields: Record<string, unknown>) => (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId === 'ns=2;s=Plant';
  const base = (name: string, fields: Record<string, unknown>) => {
    if (name !== 'Browse') return { status: 0, result: {} };
    const nodeId = (fields.nodeToBrowse as { nodeId: string }).nodeId;
    const key = Object.keys(server.space).find((k) => id(k) === nodeId || (k === 'Root' && nodeId === 'ns=0;i=84'));
    return key ? { status: 0, result: { references: server.space[key].map(reference), nextOffset: null } } : { status: 0x80340000 };
  };
  let hold = true;
  serve((name, fields) => (hold && name === 'Browse' && plantBrowse(fields) ? null : base(name, fields)));
  await waitFor(() => expect(row('Plant')).not.toBeNull());
  await user.dblClick(row('Plant')!);
  await waitFor(() => expect(native.held.some((s) => plantBrowse(s.fields))).toBe(true));
  const late = native.held.find((s) => plantBrowse(s.fields))!;
  act(() => native.connection('reconnecting', true));
  // The browse ended with the connection: the row does not say it is loading through the retry.
  await waitFor(() => expect(tree().querySelector('.MuiCircularProgress-root')).toBeNull());
  // The old session's page, with what the server held then.
  await act(async () => native.answer(late, 0, { references: ['Stale'].map(reference), nextOffset: null }));
  expect(rowNames()).not.toContain('Stale');
  expect(tree().querySelector('.MuiCircularProgress-root')).toBeNull();
  hold = false;
  server.space.Plant = ['Line1', 'Line2', 'Line3'];
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2', 'Line3', 'Types']));
  expect(tree().querySelector('.MuiCircularProgress-root')).toBeNull();
});

test('a folder opened during the automatic retry is browsed when the session is back, after two reconnects', async () => {
  const { native } = serving(structuredClone(plant));
  native.render(<AddressSpaceTree onSelect={() => undefined} />);
  await connectTo(native, 'opc.tcp://plant:4840');
  const user = userEvent.setup();
  await expand(user, 'Objects', 'Plant');
  const browsesOf = (nodeId: string) => native.named('Browse').filter((s) => (s.fields.nodeToBrowse as { nodeId: string }).nodeId === nodeId).length;
  act(() => native.connection('reconnecting', true));
  await user.dblClick(row('Line2')!);
  expect(row('Line2')!.getAttribute('aria-expanded')).toBe('true');
  expect(browsesOf('ns=2;s=Line2')).toBe(0); // nothing goes to a session that is not there
  act(() => native.connection('connected'));
  act(() => native.connection('reconnecting', true));
  act(() => native.connection('connected'));
  await waitFor(() => expect(rowNames()).toEqual(['Root', 'Objects', 'Plant', 'Line1', 'Line2', 'Motor2', 'Types']));
});
