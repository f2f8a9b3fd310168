// @vitest-environment jsdom
// The address-space tree as assistive technology reads it: the rows are the tree's own items (nothing but
// presentational boxes between them), named by their display names, with their level, place and expansion; a
// folder whose pages are still loading has a set size not known yet, and its "Loading more…" or error row is an
// item too, one that cannot be selected.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { AddressSpaceTree } from '../../src/ui/AddressSpaceTree';
import { fakeNative, type Sent } from './harness';

afterEach(cleanup);

// The tree's scroll box is 280 px high so that the virtual list shows rows; put back for the other files.
const saved = { clientHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight') };
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.getAttribute('role') === 'tree' ? 280 : 0;
    },
  });
});
afterAll(() => {
  if (saved.clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', saved.clientHeight);
  else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
});

const reference = (name: string, nodeClass = 1) => ({
  nodeId: name === 'Objects' ? 'ns=0;i=85' : `ns=2;s=${name}`,
  browseName: `2:${name}`,
  displayName: name,
  referenceTypeId: 'ns=0;i=35',
  nodeClass,
  isForward: true,
});
const PAGE = 3;
const pumps = Array.from({ length: 2 * PAGE }, (_, i) => reference(`Pump${i + 1}`, 2));

/** Root holds Objects; Objects holds six pumps in pages of three, the second page held until the test answers. */
function serve() {
  const native = fakeNative((name, fields) => {
    if (name !== 'Browse') return { status: 0, result: {} };
    const nodeId = (fields.nodeToBrowse as { nodeId: string }).nodeId;
    if (nodeId === 'ns=0;i=84') return { status: 0, result: { references: [reference('Objects')], nextOffset: null } };
    if (nodeId === 'ns=0;i=85' && !fields.offset) return { status: 0, result: { references: pumps.slice(0, PAGE), nextOffset: PAGE } };
    if (nodeId === 'ns=0;i=85') return null;
    return { status: 0, result: { references: [], nextOffset: null } };
  });
  act(() => native.connection('connected'));
  native.render(<AddressSpaceTree onSelect={() => undefined} />);
  return native;
}

const tree = () => screen.getByRole('tree', { name: 'Address space' });
const items = () => within(tree()).getAllByRole('treeitem');
const item = (name: string) => within(tree()).getByRole('treeitem', { name });
/** The roles between an item and its tree: none but presentational boxes and groups may stand there. */
const between = (element: HTMLElement) => {
  const roles: string[] = [];
  for (let e = element.parentElement; e && e !== tree(); e = e.parentElement) roles.push(e.getAttribute('role') ?? `<${e.tagName.toLowerCase()}>`);
  return roles;
};
const secondPage = (native: ReturnType<typeof serve>): Sent | undefined => native.held.find((s) => s.name === 'Browse');

test('rows are items of the tree with names, levels, places and expansion; a loading page has its own item', async () => {
  const native = serve();
  const user = userEvent.setup({ delay: null });
  await waitFor(() => expect(item('Objects')).toBeTruthy());
  await user.dblClick(item('Objects'));
  await waitFor(() => expect(item('Pump3')).toBeTruthy());

  for (const element of items()) expect(between(element), element.getAttribute('aria-label') ?? '').toEqual(['presentation']);
  expect(item('Root').getAttribute('aria-expanded')).toBe('true');
  expect(item('Objects').getAttribute('aria-expanded')).toBe('true');
  expect(['aria-level', 'aria-posinset'].map((name) => item('Pump2').getAttribute(name))).toEqual(['3', '2']);
  // Three of more not yet loaded: the count is not known.
  expect(item('Pump2').getAttribute('aria-setsize')).toBe('-1');
  const loading = await waitFor(() => item('Loading more…'));
  expect([loading.getAttribute('aria-level'), loading.getAttribute('aria-busy'), loading.getAttribute('aria-disabled')]).toEqual(['3', 'true', 'true']);
  // Named by itself, not by what a reader makes of its spinner and text.
  expect(loading.getAttribute('aria-label')).toBe('Loading more…');

  // The page fails: its row says why; then the folder is refreshed and loads whole, counted.
  const held = await waitFor(() => {
    const sent = secondPage(native);
    expect(sent).toBeTruthy();
    return sent!;
  });
  act(() => native.answer(held, 0x80020000)); // BadInternalError
  const failed = await waitFor(() => within(tree()).getByRole('treeitem', { name: /BadInternalError/ }));
  expect([failed.getAttribute('aria-level'), failed.getAttribute('aria-busy'), failed.getAttribute('aria-disabled')]).toEqual(['3', 'false', 'true']);
  expect(within(tree()).queryByRole('treeitem', { name: 'Loading more…' })).toBeNull();
});

test('a folder loaded to its last page counts all its children', async () => {
  const native = serve();
  const user = userEvent.setup({ delay: null });
  await waitFor(() => expect(item('Objects')).toBeTruthy());
  await user.dblClick(item('Objects'));
  const held = await waitFor(() => {
    const sent = secondPage(native);
    expect(sent).toBeTruthy();
    return sent!;
  });
  act(() => native.answer(held, 0, { references: pumps.slice(PAGE), nextOffset: null }));
  await waitFor(() => expect(item('Pump6')).toBeTruthy());
  expect(['aria-posinset', 'aria-setsize'].map((name) => item('Pump6').getAttribute(name))).toEqual(['6', '6']);
  expect(within(tree()).queryByRole('treeitem', { name: 'Loading more…' })).toBeNull();
});

test("a row's details stand after its name on the row itself, one line, and go once the pointer is elsewhere or out of the window", async () => {
  serve();
  const user = userEvent.setup({ delay: null });
  await waitFor(() => expect(item('Objects')).toBeTruthy());
  await user.dblClick(item('Objects'));
  await waitFor(() => expect(item('Pump2')).toBeTruthy());
  const details = () => document.querySelector<HTMLElement>('.zenk-tree-tooltip');

  for (const leave of [() => fireEvent.pointerMove(document.body), () => fireEvent.mouseOut(document.body, { relatedTarget: null })]) {
    fireEvent.mouseEnter(item('Pump2'));
    await waitFor(() => expect(details()?.textContent).toBe('2:Pump2 · ns=2;s=Pump2'));
    expect(details()!.getAttribute('data-popper-placement')).toBe('right');
    const box = details()!.firstElementChild as HTMLElement;
    expect(Number.parseFloat(getComputedStyle(box).height)).toBeLessThan(28);
    expect(getComputedStyle(box).whiteSpace).toBe('nowrap');
    // Moving over its own row keeps them.
    fireEvent.pointerMove(item('Pump2'));
    expect(details()).not.toBeNull();
    act(() => void leave());
    await waitFor(() => expect(details()).toBeNull());
  }
});
