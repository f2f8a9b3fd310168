// @vitest-environment jsdom
// Node shortcuts across a server restart that moved its namespaces: a shortcut made under one table follows its
// namespace URI into the next session's table, and one whose namespace is gone is dropped with a notice.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { Workbench } from '../../src/ui/Workbench';
import { fakeNative } from './harness';

afterEach(cleanup);

// The tree's virtual list shows rows only in a box of some height: 280 px here, put back for the worker's others.
const saved = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.getAttribute('role') === 'tree' ? 280 : 0;
    },
  });
});
afterAll(() => {
  if (saved) Object.defineProperty(HTMLElement.prototype, 'clientHeight', saved);
  else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
});

const UA = 'http://opcfoundation.org/UA/';
const before = [UA, 'urn:server', 'urn:padding', 'urn:world'];
const moved = [UA, 'urn:server', 'urn:padding', 'urn:other', 'urn:world'];
const gone = [UA, 'urn:server', 'urn:padding', 'urn:other'];

/** The Workbench connected to a server with the table `before`, and a shortcut made there of ns=3;s=Double.
 * The server's nodes are at the index `served.world` of urn:world. */
async function workbenchWithShortcut() {
  const served = { world: 3 };
  const published: { shortcuts: { nodeId: string }[] }[] = [];
  // What the Node Shortcuts view asks of the window.
  const view = { action: (_: unknown) => undefined as void };
  (window as unknown as Record<string, unknown>).zenkShortcutsWorkspace = {
    publishState: (state: { shortcuts: { nodeId: string }[] }) => void published.push(state),
    requestState: () => undefined,
    sendAction: () => undefined,
    onState: () => () => undefined,
    onAction: (handler: (action: unknown) => void) => ((view.action = handler), () => undefined),
  };
  const native = fakeNative((name, fields) => {
    if (name === 'BeginApplicationStartup') return { status: 0, result: { primary: false, defaultPkiFolder: '' } };
    if (name === 'GetApplicationSettings') return { status: 0, result: { welcomeCompleted: true } };
    if (name === 'ListConnectionProfiles') return { status: 0, result: { lastSelectedProfileId: '', profiles: [] } };
    if (name === 'Browse') {
      const nodeId = (fields.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? '';
      const child = (id: string, display: string, nodeClass: number) => ({
        nodeId: id, browseName: display, displayName: display, referenceTypeId: 'ns=0;i=35', nodeClass, isForward: true,
      });
      if (nodeId === 'ns=0;i=84') return { status: 0, result: { references: [child('ns=0;i=85', 'Objects', 1)], nextOffset: null } };
      if (nodeId === 'ns=0;i=85')
        return { status: 0, result: { references: ['Double', 'Other'].map((name) => child(`ns=${served.world};s=${name}`, name, 2)), nextOffset: null } };
      return { status: 0, result: { references: [], nextOffset: null } };
    }
    return { status: 0, result: {} };
  });
  native.render(<Workbench />);
  const user = userEvent.setup({ delay: null });
  await act(async () => {
    await native.session.configure({ endpointUrl: 'opc.tcp://plant:4840', security: native.session.getState().security });
  });
  act(() => native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: before }]));
  const tree = () => screen.getByRole('tree', { name: 'Address space', hidden: true });
  const row = (name: string) => within(tree()).queryAllByRole('treeitem', { hidden: true }).find((item) => item.textContent === name) ?? null;
  await waitFor(() => expect(row('Objects')).not.toBeNull());
  await user.dblClick(row('Objects')!);
  await waitFor(() => expect(row('Double')).not.toBeNull());
  await user.click(row('Double')!);
  await user.click(await screen.findByRole('button', { name: 'Add to Node Shortcuts' }));
  await waitFor(() => expect(published.at(-1)?.shortcuts.map((s) => s.nodeId)).toEqual(['ns=3;s=Double']));
  return { native, published, view, user, row, served };
}

test('a shortcut follows its namespace into a reordered table and goes when the namespace does', async () => {
  const { native, published } = await workbenchWithShortcut();
  native.notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x80ae0000 }]);
  native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: moved }]);
  await waitFor(() => expect(published.at(-1)?.shortcuts.map((s) => s.nodeId)).toEqual(['ns=4;s=Double']));
  expect(document.querySelector('.zenk-shortcut-notice')).toBeNull();

  native.notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x80ae0000 }]);
  native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: gone }]);
  await waitFor(() => expect(published.at(-1)?.shortcuts).toEqual([]));
  expect(document.querySelector('.zenk-shortcut-notice')?.textContent).toBe(
    'A shortcut was removed because the server no longer has urn:world: Double.',
  );
  delete (window as unknown as Record<string, unknown>).zenkShortcutsWorkspace;
});

test("another server's table is not a move: a shortcut keeps its id, and that server's own moves are followed from its table", async () => {
  const { native, published } = await workbenchWithShortcut();
  act(() => native.notify([{ type: 'clientState', state: 'disconnected', resourcesInvalidated: true, status: 0 }]));
  await act(async () => {
    await native.session.configure({ endpointUrl: 'opc.tcp://other:4840', security: native.session.getState().security });
  });
  // The other server's first table: nothing to map from, though the plant's namespace is not in it.
  const other = [UA, 'urn:x', 'urn:y', 'urn:z'];
  act(() => native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: other }]));
  await waitFor(() => expect(native.session.getState().namespaces).toEqual(other));
  expect(published.at(-1)?.shortcuts.map((s) => s.nodeId)).toEqual(['ns=3;s=Double']);
  expect(document.querySelector('.zenk-shortcut-notice')).toBeNull();
  // A move of its own is followed from its table: urn:z goes to index 1.
  act(() => native.notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x80ae0000 }]));
  act(() => native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: [UA, 'urn:z', 'urn:x', 'urn:y'] }]));
  await waitFor(() => expect(published.at(-1)?.shortcuts.map((s) => s.nodeId)).toEqual(['ns=1;s=Double']));
  delete (window as unknown as Record<string, unknown>).zenkShortcutsWorkspace;
});

test("the selection shown from a shortcut follows the moved table, not the tree's selected row", async () => {
  const { native, published, view, user, row, served } = await workbenchWithShortcut();
  await user.click(row('Other')!);
  await screen.findByRole('button', { name: 'Add to Node Shortcuts' });
  act(() => view.action({ type: 'select', nodeId: 'ns=3;s=Double' }));
  await screen.findByRole('button', { name: 'Remove from Node Shortcuts' });

  served.world = 4;
  act(() => native.notify([{ type: 'clientState', state: 'reconnecting', resourcesInvalidated: true, status: 0x80ae0000 }]));
  act(() => native.notify([{ type: 'clientState', state: 'connected', resourcesInvalidated: false, namespaces: moved }]));
  await waitFor(() => expect(published.at(-1)?.shortcuts.map((s) => s.nodeId)).toEqual(['ns=4;s=Double']));
  // Still the shortcut's node, under its new id.
  await waitFor(() => expect(row('Other')?.getAttribute('aria-selected')).toBe('true'));
  expect(screen.getByRole('button', { name: 'Remove from Node Shortcuts' })).toBeTruthy();
  delete (window as unknown as Record<string, unknown>).zenkShortcutsWorkspace;
});
