// Benchmark: the page's memory over a user's working day against a node-opcua server whose events come 20 a second,
// for MEMORY_BENCH_SECONDS (10 minutes unless memory-bench.sh is told otherwise). A second workbench is opened at
// the start; after a warm-up round the script repeats one round of the user's mix until the time is up: the Data
// Changes, Log History and Event History windows opened and closed, the history of HistoryLarge read in full (2,500
// values) twice, the depth-2 reference graph of Objects drawn twice, the events received all the while (their tab
// looked at), every tool of the Tools menu and the Settings, AI/MCP and Performance panes opened and closed, and a
// Disconnect and Connect; then the page, large by now, is left idle on its Monitoring tab for IDLE_SECONDS.
// memory-bench.sh reads the web processes' memory when the start and end screenshots appear; the pass text gives
// what the page holds and its frames (from one animation frame to the next) while working and while idle: the
// longest, the 99th percentile and how many took longer than two frames, the stalls a user sees.
const MEMORY = {
  seconds: typeof MEMORY_BENCH_SECONDS === 'number' ? MEMORY_BENCH_SECONDS : 600,
  largeStart: Date.UTC(2024, 1, 1),
  largeCount: 2500,
};
const run = { rounds: 0, end: 0, sizes: { start: '', end: '' }, frames: { working: '', idle: '' } };
const IDLE_SECONDS = 30;
const STALL_MS = 34; // longer than two frames at 60 Hz
/** Records the time from each animation frame to the next until the returned function is called; it gives the figures. */
function frameTimes() {
  const gaps = [];
  let last = 0;
  let on = true;
  const tick = (time) => {
    if (last) gaps.push(time - last);
    last = time;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return () => {
    on = false;
    const sorted = gaps.slice().sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
    return `${gaps.length} frames, longest ${at(1).toFixed(0)} ms, p99 ${at(0.99).toFixed(1)} ms, ${gaps.filter((g) => g > STALL_MS).length} over ${STALL_MS} ms`;
  };
}
const pad = (n) => String(n).padStart(2, '0');
const localText = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
// Polls `check` every 50 ms until it gives true (or a failure text); a text or the time limit throws.
async function until(name, check, limitMs = 30_000) {
  const stop = performance.now() + limitMs;
  for (;;) {
    const answer = await check();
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

const windowOpen = async (view) => (await inView(view, "document.documentElement.dataset.zenkMounted === 'true' ? 'mounted' : ''")).text === 'mounted';
const windowShown = async (title) => (await askHost('windows')).windows.some((w) => w.visible && w.title.startsWith(title));
// A detached window opened, its page mounted, and closed again.
async function openAndCloseWindow(view, title) {
  zenkWindow.postMessage(`open-${view}`);
  await until(`${title} window open`, async () => (await windowOpen(view)) && (await windowShown(title)), 60_000);
  await sleep(500);
  await inView(view, "zenkWindow.postMessage('close'), 'closed'");
  await until(`${title} window closed`, async () => !(await windowShown(title)));
}
async function readAllHistory() {
  await until('Read', () => pressIn('.zenk-history-pane', 'Read'));
  await until('first page', () => historyFailure() ? `history read failed: ${historyFailure()}` : historySummary().includes('1,000 values in 1 page · more'));
  await until('Read all', () => pressIn('.zenk-history-pane', 'Read all'));
  await until('all pages', () => historyFailure() ? `history read failed: ${historyFailure()}` : historySummary().includes(`${MEMORY.largeCount.toLocaleString('en')} values in 3 pages · end of the range`));
}
async function drawGraph() {
  await until('depth 2', () => chooseIn('.zenk-graph-depth', '2'));
  await until('graph drawn', () => !$('.zenk-graph-progress') && $$('.zenk-graph-node').length > 20 && ($('.zenk-graph-status')?.textContent ?? '') !== '', 60_000);
  await sleep(500);
  await until('depth 1', () => chooseIn('.zenk-graph-depth', '1'));
  await until('small graph drawn', () => !$('.zenk-graph-progress') && $$('.zenk-graph-node').length > 0, 60_000);
}
const connectionButton = () => $('.zenk-connection-button');
async function reconnect() {
  await until('Disconnect', () => {
    const button = connectionButton();
    if (!button || button.textContent !== 'Disconnect') return false;
    clickOn(button);
    return true;
  });
  await until('disconnected', () => connectionButton()?.textContent === 'Connect', 30_000);
  await until('Connect', () => {
    const button = connectionButton();
    if (!button || button.textContent !== 'Connect' || button.disabled) return false;
    clickOn(button);
    return true;
  });
  await until('connected again', () => {
    // Connect may ask through the connection dialog, which keeps the endpoint.
    const confirm = byText('.zenk-connection-dialog button', 'Connect');
    if (confirm && !confirm.disabled) clickOn(confirm);
    return connectionButton()?.textContent === 'Disconnect' && !$('.zenk-connection-dialog');
  }, 30_000);
  for (const suffix of [';i=85', ';s=Interop'])
    await until(`${suffix} expanded again`, () => {
      const row = treeRow(suffix);
      if (!row) return false;
      if (row.getAttribute('aria-expanded') !== 'true') clickOn(row.firstElementChild);
      return row.getAttribute('aria-expanded') === 'true';
    }, 30_000).catch(async (error) => {
      await screenshot('memory-bench-reconnect');
      throw error;
    });
}
// A pane stays in the page, hidden, once opened: its shown close button tells that it shows.
const shownClose = (name) => $$(`[aria-label="Close ${name}"]`).find((button) => button.offsetParent !== null);
async function openAndCloseFullPane(button, name) {
  await until(`${name} pane`, () => {
    const close = shownClose(name);
    if (close) return true;
    const control = $(button);
    if (control) clickOn(control);
    return false;
  });
  await sleep(700);
  await until(`${name} closed`, () => {
    const close = shownClose(name);
    if (!close) return true;
    clickOn(close);
    return false;
  });
}

/** One round of the day's work; the first one photographs the history it read. */
async function round(first = false) {
  for (const [view, title] of [['datachange', 'Data Changes'], ['log', 'Log History'], ['event-history', 'Event History']])
    await openAndCloseWindow(view, title);
  // History: the whole range of HistoryLarge in pages of 1,000, twice.
  await until('HistoryLarge selected', () => selectRow(';s=HistoryLarge'));
  await until('History tab', () => openTab('History') && historySummary() !== '' && ($('.zenk-history-pane')?.textContent ?? '').includes('History of HistoryLarge'));
  await until('history range', () => setField('.zenk-history-pane', 'Start', localText(MEMORY.largeStart)) && setField('.zenk-history-pane', 'End', localText(MEMORY.largeStart + 86_400_000)) && setField('.zenk-history-pane', 'Page size', '1000'));
  await readAllHistory();
  if (first) await screenshot('memory-bench-history');
  await readAllHistory();
  // The graph: Objects at depth 2, twice.
  await until('Objects selected', () => selectRow(';i=85'));
  await until('Graph tab', () => openTab('Graph'));
  await drawGraph();
  await drawGraph();
  // Events keep arriving; their tab and the Monitoring tab are looked at.
  await until('Events tab', () => openTab('Events'));
  await sleep(1000);
  await until('Monitoring tab', () => openTab('Monitoring'));
  await sleep(1000);
  for (const tool of ['Discovery', 'Namespaces', 'SecureChannel Info', 'Session Info', 'Value Editor', 'Export Information Model'])
    await openAndCloseTool(tool);
  for (const [button, name] of [['.zenk-settings-button', 'Settings'], ['.zenk-mcp-button', 'AI/MCP'], ['.zenk-performance-button', 'Performance']])
    await openAndCloseFullPane(button, name);
  await reconnect();
  await until('Events tab after the reconnect', () => openTab('Events'));
  await sleep(1000);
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

// The script runs in every main window of the run; a workbench it opens only shows its page.
askHost('windows').then(({ firstWorkbench }) => firstWorkbench && runScenario([
  ...connectStages(),
  once('a second workbench', () => {
    zenkWindow.postMessage('new-window');
  }, async () => (await askHost('windows')).windows.some((w) => w.visible && w.workbench === 'other')),
  expandNode(';s=Interop'),
  subscribeEvents(),
  ['events arrive', () => $$('.zenk-events-table .MuiDataGrid-row').length > 0],
  ['warm-up round', async () => (await round(true), true)],
  ['sizes at start', () => ((run.sizes.start = sizes()), true)],
  shot('memory-bench-start'),
  ['working day', async () => {
    const frames = frameTimes();
    run.end = performance.now() + MEMORY.seconds * 1000;
    while (performance.now() < run.end) await round();
    run.frames.working = frames();
    openTab('Monitoring');
    await sleep(2000);
    return true;
  }],
  ['idle', async () => {
    const frames = frameTimes();
    await sleep(IDLE_SECONDS * 1000);
    run.frames.idle = frames();
    return true;
  }],
  ['sizes at end', () => ((run.sizes.end = sizes()), true)],
  shot('memory-bench-end'),
  ['memory read outside', async () => (await sleep(3000), true)],
], () => `memory run of ${MEMORY.seconds} s: ${run.rounds} rounds of three detached windows, history (${MEMORY.largeCount} values) and the depth-2 graph twice, events at 20/s, every tool and pane, a reconnect; page at start: ${run.sizes.start}; at end: ${run.sizes.end}; frames while working: ${run.frames.working}; idle for ${IDLE_SECONDS} s: ${run.frames.idle}`, { triesPerStage: Math.ceil((MEMORY.seconds * 1000) / 50) + 6000 }));
'running'; // the script's answer while the check above starts
