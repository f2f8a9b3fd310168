// The Events table as its user meets it while events come 20 a second: it follows the newest across its pages of
// 100, also after its tab was hidden; a page its user went to reaches its last row and the next opens at its top;
// and a sort by a column orders every event, not only those of one page.
const pagerText = () => $('.zenk-events-table .MuiTablePagination-displayedRows')?.textContent ?? '';
const total = () => Number((pagerText().split(' of ')[1] ?? '0').split(' ')[0].replace(/,/g, ''));
const drawnIds = () => $$('.zenk-events-table .MuiDataGrid-row').map((row) => Number(row.getAttribute('data-id')));
const seen = [];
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
], () => `followed the newest across pages after the tab was hidden (${seen.join(' ')}), sorted all events`, { triesPerStage: 1200 });
