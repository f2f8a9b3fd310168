// Benchmark: the page's memory over a working day against the shared node-opcua server, for MEMORY_BENCH_SECONDS
// (10 minutes unless memory-bench.sh is told otherwise). After a warm-up round the script repeats one round of
// ordinary work until the time is up: the history of HistoryLarge read in full (2,500 values) and the range read
// again, the depth-2 reference graph of Objects drawn, the server's periodic events received all the while, and
// Namespaces, Session Info and the Value Editor opened and closed. memory-bench.sh reads the
// web processes' memory when the start and end screenshots appear; the pass text gives what the page holds.
const MEMORY = {
  seconds: typeof MEMORY_BENCH_SECONDS === 'number' ? MEMORY_BENCH_SECONDS : 600,
  largeStart: Date.UTC(2024, 1, 1),
  largeCount: 2500,
};
const run = { rounds: 0, end: 0, sizes: { start: '', end: '' } };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pad = (n) => String(n).padStart(2, '0');
const localText = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
// Polls `check` every 50 ms until it gives true (or a failure text); a text or the time limit throws.
async function until(name, check, limitMs = 30_000) {
  const stop = performance.now() + limitMs;
  for (;;) {
    const answer = check();
    if (answer === true) return;
    if (typeof answer === 'string') throw new Error(`${name}: ${answer}`);
    if (performance.now() > stop) throw new Error(`${name}: timed out`);
    await sleep(50);
  }
}
const pressIn = (container, label) => {
  const button = byText(`${container} button`, label);
  if (!button || button.disabled) return false;
  clickOn(button);
  return true;
};
const openTab = (name) => {
  const tab = tabs().find((t) => t.textContent === name);
  if (tab) clickOn(tab);
  return selectedTab() === name;
};
const selectRow = (suffix) => {
  const row = treeRow(suffix);
  if (!row) return false;
  if (row.getAttribute('aria-selected') !== 'true') clickOn(row);
  return row.getAttribute('aria-selected') === 'true';
};
const setField = (container, label, text) => {
  const input = fieldInput(container, label);
  if (!input) return false;
  if (input.value !== text) typeInto(input, text);
  return input.value === text;
};
const historySummary = () => $('.zenk-history-summary')?.textContent ?? '';
const historyFailure = () => $('.zenk-history-error')?.textContent;
async function openAndCloseTool(name) {
  await until(`Tools menu for ${name}`, () => {
    if ($('.zenk-tools-menu [role=menuitem]')) return true;
    clickOn($('.zenk-tools-button'));
    return false;
  });
  clickOn($$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name));
  await until(`${name} open`, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]'));
  await sleep(300);
  const close = $(`[aria-label="Close ${name}"]`);
  if (!close) throw new Error(`no close button for ${name}`);
  clickOn(close);
  await until(`${name} closed`, () => !tabs().some((tab) => tab.textContent.startsWith(name)));
}

// A screenshot taken from inside a stage: the host photographs the window and says so.
async function screenshot(name) {
  window.__zenkSelfTestResult = `SHOT:${name}`;
  await until(`screenshot ${name}`, () => window.__zenkSelfTestShotDone === name);
}

/** One round of the day's work; the first one photographs the history it read. */
async function round(first = false) {
  // History: the whole range of HistoryLarge in pages of 1,000, then the first page again.
  await until('HistoryLarge selected', () => selectRow(';s=HistoryLarge'));
  await until('History tab', () => openTab('History') && historySummary() !== '' && ($('.zenk-history-pane')?.textContent ?? '').includes('History of HistoryLarge'));
  await until('history range', () => setField('.zenk-history-pane', 'Start', localText(MEMORY.largeStart)) && setField('.zenk-history-pane', 'End', localText(MEMORY.largeStart + 86_400_000)) && setField('.zenk-history-pane', 'Page size', '1000'));
  await until('Read', () => pressIn('.zenk-history-pane', 'Read'));
  await until('first page', () => historyFailure() ? `history read failed: ${historyFailure()}` : historySummary().includes('1,000 values in 1 page · more'));
  await until('Read all', () => pressIn('.zenk-history-pane', 'Read all'));
  await until('all pages', () => historyFailure() ? `history read failed: ${historyFailure()}` : historySummary().includes(`${MEMORY.largeCount.toLocaleString('en')} values in 3 pages · end of the range`));
  if (first) await screenshot('memory-bench-history');
  // The graph: Objects at depth 2.
  await until('Objects selected', () => selectRow(';i=85'));
  await until('Graph tab', () => openTab('Graph'));
  await until('depth 2', () => chooseIn('.zenk-graph-depth', '2'));
  await until('graph drawn', () => !$('.zenk-graph-progress') && $$('.zenk-graph-node').length > 20 && ($('.zenk-graph-status')?.textContent ?? '') !== '', 60_000);
  await sleep(500);
  await until('depth 1', () => chooseIn('.zenk-graph-depth', '1'));
  await until('small graph drawn', () => !$('.zenk-graph-progress') && $$('.zenk-graph-node').length > 0, 60_000);
  // Events keep arriving; their tab and the Monitoring tab are looked at.
  await until('Events tab', () => openTab('Events'));
  await sleep(1000);
  await until('Monitoring tab', () => openTab('Monitoring'));
  await sleep(1000);
  for (const tool of ['Namespaces', 'Session Info', 'Value Editor']) await openAndCloseTool(tool);
  await until('Explore', () => openTab('Explore') || openTab('History'));
  run.rounds += 1;
}

// What the page holds that a leak would grow: its elements, its style rules (a style cache keeps every rule it
// made) and the event rows of the grid.
const sizes = () => {
  let rules = 0;
  for (const sheet of document.styleSheets) {
    try {
      rules += sheet.cssRules.length;
    } catch {
      // a sheet the page may not read
    }
  }
  return `DOM elements ${document.getElementsByTagName('*').length}, style rules ${rules}, event rows drawn ${$$('.zenk-events-table .MuiDataGrid-row').length}`;
};

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  ['Events subscribed', () => {
    if (!openTab('Events')) return false;
    const apply = $('.zenk-events-apply');
    if (!apply || apply.disabled) return false;
    clickOn(apply);
    return true;
  }],
  ['events arrive', () => $$('.zenk-events-table .MuiDataGrid-row').length > 0],
  ['warm-up round', async () => (await round(true), true)],
  ['sizes at start', () => ((run.sizes.start = sizes()), true)],
  shot('memory-bench-start'),
  ['working day', async () => {
    run.end = performance.now() + MEMORY.seconds * 1000;
    while (performance.now() < run.end) await round();
    openTab('Monitoring');
    await sleep(2000);
    return true;
  }],
  ['sizes at end', () => ((run.sizes.end = sizes()), true)],
  shot('memory-bench-end'),
  ['memory read outside', async () => (await sleep(3000), true)],
], () => `memory run of ${MEMORY.seconds} s: ${run.rounds} rounds of history (${MEMORY.largeCount} values), a depth-2 graph, events and three tools; page at start: ${run.sizes.start}; at end: ${run.sizes.end}`, { triesPerStage: Math.ceil((MEMORY.seconds * 1000) / 50) + 6000 });
