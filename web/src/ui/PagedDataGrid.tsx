// The data grid every table of the page uses: the grid shows at most 100 rows at a time, so the rows go in pages
// of 100 with the pager below them, and every row can be reached. A following table (rows that keep coming) shows
// the newest (50 to 100 of them), scrolled to their end, until its user goes to another page, and follows again once
// they come back to the last one. A page the user went to in a table that removes its oldest rows keeps its rows while they
// read it: it moves back with them as older rows go.
//
// The table sorts its rows and cuts out the page itself, and hands the grid that page alone: the grid builds its
// row model from every row it is given, so a table of 10,000 events that grows four times a second made the
// grid rebuild (and the page collect) 10,000 rows' worth of lookups each time, shown or not. A table that is not
// shown (its pane hidden) keeps the grid it last drew: every cell of a grid renders again with each change of its
// rows, which for a following table four times a second was most of what the page allocated.
import {
  DataGrid,
  GridCell,
  gridDateComparator,
  gridNumberComparator,
  gridStringOrNumberComparator,
  useGridApiRef,
  type DataGridProps,
  type GridCellProps,
  type GridColDef,
  type GridComparatorFn,
  type GridRowId,
  type GridSortCellParams,
  type GridSortModel,
  type GridValidRowModel,
} from '@mui/x-data-grid';
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactElement, type RefObject } from 'react';

/** The most rows the grid shows at a time. */
export const PAGE_ROWS = 100;
/** A following table's rows start at a multiple of this: new rows are added below the shown ones, which move up by
 * half a page once the page is full, so the newest page never shows fewer than half a page of rows. */
const FOLLOW_STEP = PAGE_ROWS / 2;
const PAGE_SIZES = [PAGE_ROWS];
/** The pager's counts; one formatter for every render. */
const COUNT = new Intl.NumberFormat('en-US');
/** The height of the pager below the rows. */
const PAGER_HEIGHT = 52;

/** What a table of `count` rows that does not follow needs beside its rows and header: the pager once there are pages. */
export const pagerHeight = (count: number): number => (count > PAGE_ROWS ? PAGER_HEIGHT : 0);

const comparatorOf = (column: GridColDef): GridComparatorFn =>
  column.sortComparator ??
  (column.type === 'number' || column.type === 'boolean'
    ? gridNumberComparator
    : column.type === 'date' || column.type === 'dateTime'
      ? gridDateComparator
      : gridStringOrNumberComparator);

/** The rows in the order of the sort model, as the grid would sort them: by each column's value (its valueGetter's
 * when it has one) and comparator, ties kept in their order. */
export function sortRows<R extends GridValidRowModel>(
  rows: readonly R[],
  columns: readonly GridColDef<R>[],
  model: GridSortModel,
  api: RefObject<unknown>,
): readonly R[] {
  const keys = model.flatMap(({ field, sort }) => {
    const column = columns.find((c) => c.field === field);
    return column && sort ? [{ column, compare: comparatorOf(column as GridColDef), sign: sort === 'desc' ? -1 : 1 }] : [];
  });
  if (keys.length === 0) return rows;
  const cells = rows.map((row, index) => ({
    row,
    index,
    params: keys.map(({ column }) => {
      const raw = (row as Record<string, unknown>)[column.field];
      const value = column.valueGetter ? column.valueGetter(raw as never, row, column, api as never) : raw;
      return { id: row.id, field: column.field, value, rowNode: undefined, api: api.current } as unknown as GridSortCellParams;
    }),
  }));
  cells.sort((a, b) => {
    for (let i = 0; i < keys.length; ++i) {
      const order = keys[i].sign * keys[i].compare(a.params[i].value, b.params[i].value, a.params[i], b.params[i]);
      if (order !== 0) return order;
    }
    return a.index - b.index;
  });
  return cells.map((cell) => cell.row);
}

/** The grid's cell with its width as a plain inline width. The grid puts the width in a custom property (`--width`)
 * of each cell's inline style, and WebKit keeps memory for every element whose inline style holds a custom property
 * until the process runs short of memory. A following table makes eight cells an event: shown at 20 events a
 * second, it grew the web process by 0.5 MiB a second with them and by 0.3 MiB without. While a column is resized
 * the grid sets `--width` on that column's cells as the pointer moves; the table's style lets those cells follow it. */
const PlainWidthCell = memo(function PlainWidthCell(props: GridCellProps) {
  const { style, width } = props;
  const plain = useMemo(() => ({ ...style, '--width': undefined, width: `${width}px` }) as CSSProperties, [style, width]);
  return <GridCell {...props} style={plain} />;
});
const CELL_SLOTS = { cell: PlainWidthCell };
const resizingCells = {
  '&:has(.MuiDataGrid-columnSeparator--resizing) .MuiDataGrid-cell[style*="--width"]': { width: 'var(--width) !important' },
};

const ONE_PAGE = { page: 0, pageSize: PAGE_ROWS };
/** A row's id as the grid reads it (the tables of the page give no getRowId). */
const apiRowId = (row: GridValidRowModel): GridRowId => row.id as GridRowId;
const ignoreGridPage = () => undefined;

/** Whether the element is shown: laid out within the viewport (a hidden pane's is not). True until told otherwise,
 * and always where the page has no IntersectionObserver. */
function useShown(element: RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const target = element.current;
    if (!target || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => setShown(entries[entries.length - 1].isIntersecting));
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return shown;
}

export type PagedDataGridProps<R extends GridValidRowModel> = Omit<
  DataGridProps<R>,
  | 'hideFooter'
  | 'paginationModel'
  | 'onPaginationModelChange'
  | 'pageSizeOptions'
  | 'initialState'
  | 'paginationMode'
  | 'sortingMode'
  | 'rowCount'
  | 'sortModel'
  | 'onSortModelChange'
> & {
  /** Rows that keep coming: show the newest, the pager always below (so the table does not move when it fills a page). */
  follow?: boolean;
  /** The most rows the table keeps (the newest), and how many older ones it removed for that: said beside the pager. */
  bound?: { limit: number; removed: number };
  /** Another set of rows (another node, another answer): back to the first page, or to the newest when following. */
  resetKey?: unknown;
};

export function PagedDataGrid<R extends GridValidRowModel>({ follow = false, bound, resetKey, apiRef: given, ...props }: PagedDataGridProps<R>) {
  const own = useGridApiRef();
  const apiRef = given ?? own;
  const rows = props.rows ?? [];
  const lastPage = Math.max(0, Math.ceil(rows.length / PAGE_ROWS) - 1);
  // The page the user went to, with its first row and how many rows the table had removed then; null while the
  // table shows its default (the newest when following, else the first page).
  const [chosen, setChosen] = useState<{ page: number; key: unknown; first: GridRowId | undefined; removed: number } | null>(null);
  const view = chosen === null || chosen.key !== resetKey ? null : chosen;
  const following = follow && view === null;

  const root = useRef<HTMLDivElement>(null);
  const shown = useShown(root);
  const drawn = useRef<ReactElement | null>(null);
  const [sortModel, setSortModel] = useState<GridSortModel>([]);
  const sorted = useMemo(() => sortRows(rows, props.columns, sortModel, apiRef), [rows, props.columns, sortModel, apiRef]);
  const removed = bound?.removed ?? 0;
  // Where the shown rows start: the newest page's, or the chosen page's. Once rows before it are removed, the chosen
  // page starts at its first row, or, with that row gone too, as many rows back as were removed since.
  const start = useMemo(() => {
    if (view === null) return follow ? Math.max(0, Math.ceil((sorted.length - PAGE_ROWS) / FOLLOW_STEP) * FOLLOW_STEP) : 0;
    const aligned = Math.min(view.page, lastPage) * PAGE_ROWS;
    if (!bound || removed === view.removed) return aligned;
    const at = view.first === undefined ? -1 : sorted.findIndex((row) => apiRowId(row) === view.first);
    return at >= 0 ? at : Math.max(0, Math.min(view.page * PAGE_ROWS - (removed - view.removed), lastPage * PAGE_ROWS));
  }, [view, follow, sorted, lastPage, bound, removed]);
  const page = following ? lastPage : Math.min(Math.floor(start / PAGE_ROWS), lastPage);
  const pageRows = useMemo(() => sorted.slice(start, start + PAGE_ROWS), [sorted, start]);

  const ownSx = props.sx;
  const sx = useMemo(() => (ownSx ? [resizingCells, ...(Array.isArray(ownSx) ? ownSx : [ownSx])] : resizingCells), [ownSx]);

  const empty = rows.length === 0;
  useEffect(() => {
    if (empty) setChosen(null);
  }, [empty]);
  // The grid places new rows in a render of its own after this one (on a busy machine several frames later), so
  // a following table scrolls its rows to their end a frame later, one frame at a time: rows that come faster
  // than frames never hold it off, and rows placed late are reached by the next scroll.
  const newest = useRef({ follow: false, frame: 0 });
  useEffect(() => {
    const scroll = newest.current;
    scroll.follow = shown && following && pageRows.length > 0;
    if (!scroll.follow || scroll.frame !== 0) return;
    scroll.frame = requestAnimationFrame(() => {
      scroll.frame = 0;
      const scroller = root.current?.querySelector<HTMLElement>('.MuiDataGrid-virtualScroller');
      if (scroll.follow && scroller) scroller.scrollTop = scroller.scrollHeight;
    });
  }, [shown, following, pageRows]);
  useEffect(() => {
    const scroll = newest.current;
    return () => cancelAnimationFrame(scroll.frame);
  }, []);
  // Another page opens at its top, as the grid's own pages did (its scroll stays where it was when only its rows
  // change, or when the page moves back with its rows).
  const opened = useRef(view);
  useEffect(() => {
    if (opened.current === view) return;
    opened.current = view;
    if (!following) apiRef.current?.scroll({ top: 0 });
  }, [apiRef, view, following]);

  // The grid holds one page, its first and only: the pager below it is told the table's own count and page.
  const onPageChange = (_event: unknown, next: number) => {
    if (next === page) return;
    const first = sorted[next * PAGE_ROWS];
    setChosen(follow && next === lastPage ? null : { page: next, key: resetKey, first: first === undefined ? undefined : apiRowId(first), removed });
  };
  // The rows shown, which the pager's own count (from its page) does not know once they start between its pages.
  const shownRange = `${COUNT.format(pageRows.length === 0 ? 0 : start + 1)}–${COUNT.format(start + pageRows.length)} of ${COUNT.format(rows.length)}`;
  const localeText =
    bound || follow
      ? {
          ...props.localeText,
          paginationDisplayedRows: () =>
            shownRange +
            (bound && bound.removed > 0 ? ` · ${COUNT.format(bound.removed)} older removed` : '') +
            (bound ? ` · keeps the newest ${COUNT.format(bound.limit)}` : ''),
        }
      : props.localeText;
  // Returning the element drawn before lets the grid skip the render altogether.
  if (!shown && drawn.current) return drawn.current;
  drawn.current = (
    <DataGrid
      {...props}
      ref={root}
      slots={props.slots ? { ...CELL_SLOTS, ...props.slots } : CELL_SLOTS}
      sx={sx}
      rows={pageRows}
      sortingMode="server"
      sortModel={sortModel}
      onSortModelChange={setSortModel}
      localeText={localeText}
      apiRef={apiRef}
      paginationModel={ONE_PAGE}
      onPaginationModelChange={ignoreGridPage}
      slotProps={{ ...props.slotProps, basePagination: { ...props.slotProps?.basePagination, count: rows.length, page, onPageChange } as never }}
      pageSizeOptions={PAGE_SIZES}
      hideFooter={!follow && rows.length <= PAGE_ROWS}
    />
  );
  return drawn.current;
}
