// @vitest-environment jsdom
// Every row a table received can be reached: the grid shows 100 rows at a time, so the rest are a page away and
// the pager says how many there are; a table of rows that keep coming shows the newest, states what it keeps
// and says when it removed old rows.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test, vi } from 'vitest';
import { EventHistoryModel, EventLog, readEventHistoryState } from '../../src/lib/events';
import { EventsPane } from '../../src/ui/EventsPane';
import { NodeDetails } from '../../src/ui/NodeDetails';
import { ZENK_COLOURS } from '../../src/ui/theme';
import { fakeNative } from './harness';

afterEach(cleanup);

const eventItem = (monitoredItem: number, severity: number) => ({
  type: 'event',
  monitoredItem,
  fields: [{ UaType: 5, Value: severity }, { UaType: 21, Value: { Text: `message ${severity}` } }, { UaType: 13, Value: '2026-01-01T00:00:00Z' }],
});
const table = () => document.querySelector('.zenk-events-table') as HTMLElement;
const shownMessages = () => [...table().querySelectorAll('[role=gridcell]')].map((cell) => cell.textContent ?? '').filter((t) => t.startsWith('message '));
const pager = () => table().querySelector('.MuiTablePagination-displayedRows')?.textContent ?? '';

/** The Events pane subscribed against a fake host: the host, the user and the event item's handle. */
async function subscribedPane() {
  const native = fakeNative(() => ({ status: 0, result: { monitoredItemId: 1, queueSize: 10 } }));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  return { native, user, item: native.named('CreateEventMonitoredItem')[0]?.fields.monitoredItem as number };
}

test('the Events pane shows the newest of more than 100 events, the older ones a page back, and stays where its user went', async () => {
  const { native, user, item } = await subscribedPane();
  await act(async () => native.notify(Array.from({ length: 150 }, (_, i) => eventItem(item, i + 1))));
  expect(screen.getByText(/^150 events/)).toBeTruthy();
  expect(shownMessages()).toContain('message 150');
  expect(pager()).toMatch(/^51–150 of 150 · keeps the newest 10,000$/);

  await user.click(within(table()).getByRole('button', { name: 'Go to previous page' }));
  expect(shownMessages()).toContain('message 1');
  expect(pager()).toMatch(/^1–100 of 150/);
  // New events while the user reads the first page: the page stays, the count grows.
  await act(async () => native.notify([eventItem(item, 151)]));
  expect(shownMessages()).toContain('message 1');
  expect(pager()).toMatch(/^1–100 of 151/);
  // Back on the last page the table follows the newest again.
  await user.click(within(table()).getByRole('button', { name: 'Go to next page' }));
  await act(async () => native.notify([eventItem(item, 152)]));
  expect(shownMessages()).toContain('message 152');
  expect(pager()).toMatch(/^101–152 of 152/);
});

test('an event row shows when it came and its severity in its band colour; arriving events build no formatter per cell', async () => {
  const { native, item } = await subscribedPane();
  // Each toLocale call builds a formatter of its own; it was the largest part of a table render's script time at
  // 20 events a second, once per shown cell and render.
  const came = new Date(2026, 11, 27, 9, 5, 7, 42).getTime();
  // The clock in the user's own form, as the column wrote it with toLocaleTimeString.
  const cameText = `${new Date(came).toLocaleTimeString(undefined, { hour12: false })}.042`;
  const perCall = [vi.spyOn(Date.prototype, 'toLocaleTimeString'), vi.spyOn(Date.prototype, 'toLocaleString'), vi.spyOn(Number.prototype, 'toLocaleString')];
  vi.spyOn(Date, 'now').mockReturnValue(came);
  try {
    for (let batch = 0; batch < 10; ++batch)
      await act(async () =>
        native.notify(
          Array.from({ length: 5 }, (_, i) => ({
            type: 'event',
            monitoredItem: item,
            fieldNames: ['/Severity', '/Message'],
            fields: [{ UaType: 5, Value: batch * 100 + i * 10 }, { UaType: 21, Value: { Text: `message ${batch * 100 + i * 10}` } }],
          })),
        ),
      );
    for (const spy of perCall) expect(spy).not.toHaveBeenCalled();
  } finally {
    vi.restoreAllMocks();
  }
  expect(screen.getByText(/^50 events/)).toBeTruthy();
  const row = (severity: number) =>
    [...table().querySelectorAll('[role=row]')].find((r) => r.textContent?.includes(`message ${severity}`)) as HTMLElement;
  expect(within(row(940)).getByText(cameText)).toBeTruthy();
  const colour = (severity: number) => getComputedStyle(within(row(severity)).getByText(String(severity))).color;
  const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
  const bands = ZENK_COLOURS.light.severity;
  expect([colour(940), colour(740), colour(540), colour(140)]).toEqual([rgb(bands.critical), rgb(bands.high), rgb(bands.medium), rgb(bands.low)]);
});

test('the event log says how many of its oldest events it removed to keep its limit', () => {
  const log = new EventLog(100);
  log.take(Array.from({ length: 130 }, (_, i) => eventItem(7, i)), 7, ['/Severity']);
  expect(log.rows.length).toBe(100);
  expect(log.rows[0].values[0]).toEqual({ UaType: 5, Value: 30 });
  expect(log.removed).toBe(30);
  log.clear();
  expect(log.removed).toBe(0);
});

test('the Event History window opened after 2,500 events gets every one of them', async () => {
  const published: unknown[] = [];
  let onAction: (action: unknown) => void = () => undefined;
  const w = window as unknown as Record<string, unknown>;
  w.zenkEventWorkspace = {
    publishState: (state: unknown) => published.push(JSON.parse(JSON.stringify(state))),
    requestState: () => undefined,
    sendAction: () => undefined,
    onState: () => () => undefined,
    onAction: (handler: (action: unknown) => void) => {
      onAction = handler;
      return () => undefined;
    },
  };
  try {
    const { native, item } = await subscribedPane();
    await act(async () => native.notify(Array.from({ length: 2500 }, (_, i) => eventItem(item, i + 1))));
    await act(async () => onAction({ type: 'ready' }));
    const view = new EventHistoryModel();
    for (const state of published) expect(view.apply(readEventHistoryState(state)!)).toBe(true);
    expect(view.rows.length).toBe(2500);
    expect(view.rows[0].values[0]).toEqual({ UaType: 5, Value: 1 });
  } finally {
    delete w.zenkEventWorkspace;
  }
});

test('the References tab of a node with 129 references reaches the last one', async () => {
  const references = Array.from({ length: 129 }, (_, i) => ({
    nodeId: `ns=1;i=${1000 + i}`,
    browseName: `1:Ref${i + 1}`,
    displayName: `Ref${i + 1}`,
    referenceTypeId: 'i=47',
    typeDefinitionId: '',
    nodeClass: 2,
    isForward: true,
  }));
  const native = fakeNative((name) => (name === 'Browse' ? { status: 0, result: { references } } : { status: 0, result: { valueText: 'x' } }));
  native.connection('connected');
  const node = { nodeId: 'ns=1;i=1', browseName: '1:Structure', browsePathElement: '', displayName: 'Structure', referenceTypeId: '', typeDefinitionId: '', nodeClass: 8, isForward: true, isRemote: false };
  native.render(<NodeDetails node={node} parentNodeId="i=85" onNavigate={() => undefined} isShortcut={false} onToggleShortcut={() => undefined} />);
  const user = userEvent.setup({ delay: null });
  await user.click(screen.getByRole('tab', { name: 'References' }));
  await screen.findByText('Ref1');
  expect(screen.queryByText('Ref129')).toBeNull();
  expect(screen.getByText(/^1–100 of 129$/)).toBeTruthy();
  await user.click(screen.getByRole('button', { name: 'Go to next page' }));
  expect(await screen.findByText('Ref129')).toBeTruthy();
});

test('a table sorts every row, not only its page, and hands the grid one page of them', async () => {
  const { DataGrid: _unused, ...grid } = await import('@mui/x-data-grid');
  void _unused;
  const { PagedDataGrid } = await import('../../src/ui/PagedDataGrid');
  const rows = Array.from({ length: 10_000 }, (_, i) => ({ id: i + 1, size: (i * 7919) % 10_000, kind: i % 2 ? 'odd' : 'even' }));
  const columns = [
    { field: 'id', headerName: '#', type: 'number' as const },
    { field: 'size', headerName: 'Size', type: 'number' as const },
    // A value made by a valueGetter sorts by what the getter gives, as the column shows it.
    { field: 'kind', headerName: 'Kind', valueGetter: (value: string, row: { size: number }) => `${value} ${String(row.size).padStart(5, '0')}` },
  ];
  let api: ReturnType<typeof grid.useGridApiRef> | null = null;
  function Table() {
    const apiRef = grid.useGridApiRef();
    api = apiRef;
    return <PagedDataGrid apiRef={apiRef} rows={rows} columns={columns} disableColumnMenu />;
  }
  const view = render(<Table />);
  const ids = () => [...view.container.querySelectorAll('[role=row][data-id]')].map((row) => Number(row.getAttribute('data-id')));
  const user = userEvent.setup({ delay: null });
  // The grid holds the shown page only: its row model is 100 rows, not 10,000.
  expect(api!.current!.getAllRowIds().length).toBe(100);
  expect(screen.getByText(/^1–100 of 10,000$/)).toBeTruthy();

  await user.click(screen.getByText('Size'));
  await user.click(screen.getByText('Size'));
  // Descending: the largest sizes of all 10,000 rows come first.
  expect(ids()[0]).toBe(rows.find((row) => row.size === 9_999)!.id);
  expect(api!.current!.getAllRowIds().length).toBe(100);
  await user.click(screen.getByText('Kind'));
  expect(rows.find((row) => row.id === ids()[0])!.size).toBe(0); // "even 00000" first
  await user.click(screen.getByRole('button', { name: 'Go to next page' }));
  expect(screen.getByText(/^101–200 of 10,000$/)).toBeTruthy();
  expect(rows.find((row) => row.id === ids()[0])!.kind).toBe('even');
});

test('a table that is not shown keeps what it drew, and shows the newest rows once it is shown again', async () => {
  const { PagedDataGrid } = await import('../../src/ui/PagedDataGrid');
  // jsdom lays nothing out: the observer is told by the test whether the table is shown.
  const observers: ((entries: { isIntersecting: boolean }[]) => void)[] = [];
  const w = globalThis as unknown as { IntersectionObserver?: unknown };
  w.IntersectionObserver = class {
    constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
      observers.push(callback);
    }
    observe() {}
    disconnect() {}
  };
  try {
    const rowsOf = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, text: `line ${i + 1}` }));
    const columns = [{ field: 'text', headerName: 'Text' }];
    const view = render(<PagedDataGrid follow rows={rowsOf(5)} columns={columns} disableColumnMenu />);
    const pagerText = () => view.container.querySelector('.MuiTablePagination-displayedRows')?.textContent ?? '';
    expect(pagerText()).toBe('1–5 of 5');
    const shownAs = (isIntersecting: boolean) => act(() => observers.forEach((callback) => callback([{ isIntersecting }])));
    shownAs(false);
    view.rerender(<PagedDataGrid follow rows={rowsOf(250)} columns={columns} disableColumnMenu />);
    expect(pagerText()).toBe('1–5 of 5');
    expect(screen.queryByText('line 250')).toBeNull();
    shownAs(true);
    expect(pagerText()).toBe('151–250 of 250');
    expect(screen.getByText('line 250')).toBeTruthy();
  } finally {
    delete w.IntersectionObserver;
  }
});

test('a table gives its cells their width as a plain inline width, with no custom property in their style', async () => {
  // WebKit keeps memory for each element whose inline style holds a custom property until the process runs short:
  // with the grid's own `--width` on every cell, a shown following table grew the web process by 0.5 MiB a second
  // instead of 0.3.
  const { native, item } = await subscribedPane();
  await act(async () => native.notify(Array.from({ length: 3 }, (_, i) => eventItem(item, 100 * (i + 1)))));
  const cells = [...table().querySelectorAll<HTMLElement>('.MuiDataGrid-row [role=gridcell]')];
  expect(cells.length).toBeGreaterThan(3);
  for (const cell of cells) {
    expect(cell.getAttribute('style') ?? '').not.toContain('--');
    const header = table().querySelector<HTMLElement>(`[role=columnheader][data-field="${cell.dataset.field}"]`);
    expect(cell.style.width, cell.dataset.field).toBe(header?.style.width || header?.style.getPropertyValue('--width'));
  }
});
