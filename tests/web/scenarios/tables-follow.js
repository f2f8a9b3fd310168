// The Events table as its user meets it while events come 20 a second: it follows the newest across its pages of
// 100, also after its tab was hidden; a page its user went to reaches its last row and the next opens at its top;
// and a sort by a column orders every event, not only those of one page.
const pagerText = () => $('.zenk-events-table .MuiTablePagination-displayedRows')?.textContent ?? '';
const total = () => Number((pagerText().split(' of ')[1] ?? '0').split(' ')[0].replace(/,/g, ''));
const drawnIds = () => $$('.zenk-events-table .MuiDataGrid-row').map((row) => Number(row.getAttribute('data-id')));
const seen = [];
const ROW = 28;
const headerOf = (field) => $(`.zenk-events-table [role=columnheader][data-field="${field}"]`);
const cellsOf = (field) => $$(`.zenk-events-table .MuiDataGrid-row [data-field="${field}"]`);
// Rows as tall as the table's row height, and each cell as wide as its column's header and right under it.
function rowsLineUp() {
  const rows = $$('.zenk-events-table .MuiDataGrid-row');
  if (rows.length === 0) return 'no rows drawn';
  const heights = [...new Set(rows.map((row) => Math.round(row.getBoundingClientRect().height)))];
  if (heights.length !== 1 || heights[0] !== ROW) return `rows ${heights.join(', ')} px tall, not ${ROW}`;
  for (const header of $$('.zenk-events-table [role=columnheader][data-field]')) {
    const h = header.getBoundingClientRect();
    for (const cell of cellsOf(header.dataset.field)) {
      const c = cell.getBoundingClientRect();
      if (Math.abs(c.left - h.left) > 1 || Math.abs(c.width - h.width) > 1)
        return `a ${header.dataset.field} cell at ${c.left}+${c.width} px under its header at ${h.left}+${h.width} px`;
    }
  }
  return true;
}
const mouseAt = (type, target, x, y) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1 }));
const resized = { before: 0, during: '', after: 0 };
// Previous page until the first, as a user clicks it.
async function toFirstPage() {
  for (let i = 0; i < 200; i++) {
    const previous = $('.zenk-events-table [aria-label="Go to previous page"]');
    if (!previous || previous.disabled) return;
    clickOn(previous);
    await sleep(100);
  }
}
runScenario([
  ...connectStages(),
  subscribeEvents(),
  ['more than a page of events', () => total() > 110],
  ['another tab for 3 s', async () => (openTab('Explore'), await sleep(3000), true)],
  ['back on Events', () => openTab('Events')],
  // Across a page's end too: the newest row drawn keeps up with the count (it may lag a render behind it, never
  // stay where it was while events come).
  ['the newest shown as they come', async () => {
    const end = performance.now() + 8000;
    let last = 0;
    while (performance.now() < end) {
      await sleep(1000);
      const count = total();
      const newest = Math.max(0, ...drawnIds());
      seen.push(`${newest}/${count}`);
      if (newest === last && count - newest > 10) return `the table stopped following: newest drawn ${newest} of ${count} (${seen.join(' ')})`;
      last = newest;
    }
    const count = total();
    if (count - Math.max(0, ...drawnIds()) > 30) return `the table lags: ${seen.join(' ')}`;
    return Math.floor(count / 100) > 1 || 'no page was passed';
  }],
  ['rows line up under their headers', rowsLineUp],
  shot('tables-follow-newest'),
  // A page the user went to stays while events come, scrolls to its last row, and the next page opens at its top.
  ['page 1 scrolled to its last row', async () => {
    await toFirstPage();
    await sleep(300);
    if (drawnIds()[0] !== 1) return `page 1 starts with #${drawnIds()[0]}`;
    const scroller = $('.zenk-events-table .MuiDataGrid-virtualScroller');
    for (let i = 0; i < 40; i++) {
      scroller.scrollTop += 90;
      await sleep(60);
    }
    await sleep(500);
    return Math.max(...drawnIds()) === 100 || `page 1 ends at #${Math.max(...drawnIds())} (${pagerText()})`;
  }],
  // The Message column dragged 80 px wider by its edge on a page whose rows stay: its cells follow the pointer as it
  // moves, and keep the width.
  ['a column dragged wider', async () => {
    const header = headerOf('f3');
    const edge = header?.querySelector('.MuiDataGrid-columnSeparator');
    if (!edge) return false;
    resized.before = header.getBoundingClientRect().width;
    const r = edge.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    mouseAt('mousedown', edge, x, y);
    for (let dx = 10; dx <= 80; dx += 10) {
      mouseAt('mousemove', document, x + dx, y);
      await sleep(40);
    }
    await sleep(100);
    const during = cellsOf('f3').map((cell) => Math.round(cell.getBoundingClientRect().width - resized.before));
    resized.during = during.join(' ');
    mouseAt('mouseup', document, x + 80, y);
    await sleep(600);
    resized.after = headerOf('f3').getBoundingClientRect().width - resized.before;
    if (during.length === 0 || during.some((grown) => Math.abs(grown - 80) > 2)) return `while dragged, the cells grew by ${resized.during} px`;
    if (Math.abs(resized.after - 80) > 2) return `the column grew by ${resized.after} px`;
    return rowsLineUp();
  }],
  ['page 2 opens at its top', async () => {
    clickOn($('.zenk-events-table [aria-label="Go to next page"]'));
    await sleep(600);
    return Math.min(...drawnIds()) === 101 || `page 2 shows from #${Math.min(...drawnIds())}`;
  }],
  ['sorted by # descending', async () => {
    const header = $$('.zenk-events-table [role=columnheader]').find((h) => h.textContent.trim().startsWith('#'));
    if (!header) return false;
    for (let i = 0; i < 2; i++) {
      clickOn(header.querySelector('.MuiDataGrid-columnHeaderTitleContainer') ?? header);
      await sleep(300);
    }
    return header.getAttribute('aria-sort') === 'descending';
  }],
  ['the first page starts with the newest of all', async () => {
    await toFirstPage();
    await sleep(500);
    const ids = drawnIds();
    if (!pagerText().startsWith('1–100 of')) return `not on the first page: ${pagerText()}`;
    return total() - ids[0] <= 15 || `the first page starts with #${ids[0]} of ${total()}`;
  }],
  shot('tables-follow-sorted'),
], () => `followed the newest across pages after the tab was hidden (${seen.join(' ')}), a column dragged 80 px wider (its cells ${resized.during} px wider while dragged), sorted all events`, { triesPerStage: 1200 });
