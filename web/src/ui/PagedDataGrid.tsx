// The data grid every table of the page uses: the grid shows at most 100 rows at a time, so the rows go in pages
// of 100 with the pager below them, and every row can be reached. A following table (rows that keep coming) shows
// the newest: it stays on the last page, scrolled to its end, until its user goes to another page, and follows
// again once they come back to the last one.
import { DataGrid, useGridApiRef, type DataGridProps, type GridPaginationModel, type GridValidRowModel } from '@mui/x-data-grid';
import { useEffect, useState } from 'react';

/** The most rows the grid shows at a time. */
export const PAGE_ROWS = 100;
const PAGE_SIZES = [PAGE_ROWS];
/** The height of the pager below the rows. */
const PAGER_HEIGHT = 52;

/** What a table of `count` rows that does not follow needs beside its rows and header: the pager once there are pages. */
export const pagerHeight = (count: number): number => (count > PAGE_ROWS ? PAGER_HEIGHT : 0);

export type PagedDataGridProps<R extends GridValidRowModel> = Omit<
  DataGridProps<R>,
  'hideFooter' | 'paginationModel' | 'onPaginationModelChange' | 'pageSizeOptions' | 'initialState'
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
  // The page the user went to; null while the table shows its default (the newest when following, else the first).
  const [chosen, setChosen] = useState<{ page: number; key: unknown } | null>(null);
  const page = chosen === null || chosen.key !== resetKey ? (follow ? lastPage : 0) : Math.min(chosen.page, lastPage);
  const following = follow && page === lastPage;

  const empty = rows.length === 0;
  useEffect(() => {
    if (empty) setChosen(null);
  }, [empty]);
  useEffect(() => {
    if (following && rows.length > 0) apiRef.current?.scrollToIndexes({ rowIndex: rows.length - 1 });
  }, [apiRef, following, rows]);

  const onPaginationModelChange = (model: GridPaginationModel) => {
    if (model.page === page) return;
    setChosen(follow && model.page === lastPage ? null : { page: model.page, key: resetKey });
  };
  const count = (n: number) => n.toLocaleString('en-US');
  const localeText = bound
    ? {
        ...props.localeText,
        paginationDisplayedRows: ({ from, to, count: total }: { from: number; to: number; count: number }) =>
          `${count(from)}–${count(to)} of ${count(total)}` +
          (bound.removed > 0 ? ` · ${count(bound.removed)} older removed` : '') +
          ` · keeps the newest ${count(bound.limit)}`,
      }
    : props.localeText;
  return (
    <DataGrid
      {...props}
      localeText={localeText}
      apiRef={apiRef}
      paginationModel={{ page, pageSize: PAGE_ROWS }}
      onPaginationModelChange={onPaginationModelChange}
      pageSizeOptions={PAGE_SIZES}
      hideFooter={!follow && rows.length <= PAGE_ROWS}
    />
  );
}
