// @vitest-environment jsdom
// The pages of a table as its user reads them: a following table shows its newest rows, half a page at least, a
// page the user went to keeps its rows while the table removes its oldest ones, another page opens at its top,
// the pager says how many older rows went, and a new subscription's events are numbered from 1.
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { EventLog } from '../../src/lib/events';
import { PagedDataGrid } from '../../src/ui/PagedDataGrid';

afterEach(cleanup);

const LIMIT = 300;
const columns = [{ field: 'text', headerName: 'Text' }];
/** The rows `from`..`to` of a table that keeps the newest LIMIT: ids and texts by the row's number. */
const rowsOf = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => ({ id: from + i, text: `line ${from + i}` }));
const pagerText = () => document.querySelector('.MuiTablePagination-displayedRows')?.textContent ?? '';
const shownLines = () =>
  [...document.querySelectorAll('[role=gridcell]')].map((cell) => cell.textContent ?? '').filter((text) => text.startsWith('line ')).map((text) => Number(text.slice(5)));

const Table = ({ from, to }: { from: number; to: number }) => (
  <PagedDataGrid follow bound={{ limit: LIMIT, removed: from - 1 }} rows={rowsOf(from, to)} columns={columns} disableColumnMenu />
);
/** The grid's scroll position; jsdom lays nothing out but keeps what was set. */
const scroller = () => document.querySelector('.MuiDataGrid-virtualScroller') as HTMLElement;

test('a page the user reads keeps its rows while the oldest go, opens at its top, and the pager says what went', async () => {
  const view = render(<Table from={1} to={LIMIT} />);
  const user = userEvent.setup({ delay: null });
  expect(pagerText()).toBe('201–300 of 300 · keeps the newest 300');
  scroller().scrollTop = 500;
  await user.click(within(document.body).getByRole('button', { name: 'Go to previous page' }));
  expect(pagerText()).toBe('101–200 of 300 · keeps the newest 300');
  expect(shownLines()).toContain(101);
  expect(scroller().scrollTop).toBe(0);
  scroller().scrollTop = 500;

  // Twenty new rows, the twenty oldest removed: the page keeps its rows, now twenty places earlier, where the user
  // was reading (no scroll to its top).
  view.rerender(<Table from={21} to={LIMIT + 20} />);
  expect(pagerText()).toBe('81–180 of 300 · 20 older removed · keeps the newest 300');
  expect(shownLines()).toContain(101);
  expect(shownLines()).not.toContain(201);
  // Its first row removed as well: the page goes on moving back with its rows.
  view.rerender(<Table from={151} to={LIMIT + 150} />);
  expect(pagerText()).toBe('1–100 of 300 · 150 older removed · keeps the newest 300');
  expect(shownLines()).toContain(151);
  expect(scroller().scrollTop).toBe(500);

  // Another page: it opens at its top; the last one follows the newest again.
  await user.click(within(document.body).getByRole('button', { name: 'Go to next page' }));
  expect(pagerText()).toBe('101–200 of 300 · 150 older removed · keeps the newest 300');
  expect(shownLines()).toContain(251);
  expect(scroller().scrollTop).toBe(0);
  await user.click(within(document.body).getByRole('button', { name: 'Go to next page' }));
  view.rerender(<Table from={161} to={LIMIT + 160} />);
  expect(pagerText()).toBe('201–300 of 300 · 160 older removed · keeps the newest 300');
  expect(screen.getByText(`line ${LIMIT + 160}`)).toBeTruthy();
});

test.each([
  [100, '1–100 of 100'],
  [101, '51–101 of 101'],
  [150, '51–150 of 150'],
  [1301, '1,251–1,301 of 1,301'],
  [1350, '1,251–1,350 of 1,350'],
])('a following table of %i rows shows its newest, never fewer than half a page: %s', (count, text) => {
  render(<PagedDataGrid follow rows={rowsOf(1, count)} columns={columns} disableColumnMenu />);
  expect(pagerText()).toBe(text);
  expect(shownLines()).toContain(Number(text.split('–')[0].replace(',', '')));
});

test("a new subscription's table, and a cleared one, number their events from 1", () => {
  const log = new EventLog(LIMIT);
  const event = (monitoredItem: number) => ({ type: 'event', monitoredItem, fields: [{ UaType: 5, Value: 500 }] });
  log.take([event(1), event(1), event(1)], 1, ['/Severity']);
  expect(log.rows.map((row) => row.id)).toEqual([1, 2, 3]);
  log.resetColumns();
  log.take([event(2), event(2)], 2, ['/Severity']);
  expect(log.rows.map((row) => row.id)).toEqual([1, 2]);
  log.clear();
  log.take([event(2)], 2, ['/Severity']);
  expect(log.rows.map((row) => row.id)).toEqual([1]);
});
