// The page keeps up with its user against the shared node-opcua server: the Where text typed at 60 ms a key
// while events stream in, then Apply at once; History opened long after the start reads up to now; another
// node chosen while "Read all" runs ends the old read.
const pad = (n) => String(n).padStart(2, '0');
const localText = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const parseLocal = (text) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})$/.exec(text.trim());
  return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() : NaN;
};
const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(true), ms));
const whereText = () => $('.zenk-where-text');
const severityCells = () => {
  const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)Severity$/.test(h.textContent.trim()));
  if (!header) return [];
  const field = header.getAttribute('data-field');
  return $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${field}"]`).map((cell) => Number(cell.textContent.trim()));
};
const press = (container, label) => once(`press ${label}`, () => {
  const button = byText(`${container} button`, label);
  if (!button || button.disabled) return false;
  clickOn(button);
}, () => true);
const typed = (container, label, text) => [`type ${label}`, () => {
  const input = fieldInput(container, label);
  if (!input) return false;
  if (input.value !== text) typeInto(input, text);
  return input.value === text;
}];
const summary = () => $('.zenk-history-summary')?.textContent ?? '';

// Keys as the window delivers them: one only after the page handled the one before, at 60 ms a key at most.
// The click on Apply is pressed 60 ms after the last key, without waiting for the page to render anything; like
// every input event it queues behind the keys the window still holds, so it never comes before a key pressed
// earlier. A key still waiting at the click's time shows in the lateness the failure reports.
const WHERE = '/Severity >= 500';
const typing = { keyMs: [], lateMs: [], applied: null };
function typeThenApply() {
  const box = whereText();
  const start = performance.now();
  return new Promise((resolve) => {
    let i = 0;
    let clickDue = false;
    const click = () => {
      typing.applied = box.value;
      clickOn($('.zenk-events-apply'));
      setTimeout(() => resolve(true), 300);
    };
    const key = () => {
      const began = performance.now();
      typing.lateMs.push(began - (start + i * 60));
      typeInto(box, WHERE.slice(0, ++i));
      typing.keyMs.push(performance.now() - began);
      if (i < WHERE.length) setTimeout(key, Math.max(0, start + i * 60 - performance.now()));
      else if (clickDue) click();
    };
    key();
    setTimeout(() => {
      if (i < WHERE.length) clickDue = true;
      else click();
    }, WHERE.length * 60);
  });
}

const LARGE_START = Date.UTC(2024, 1, 1);
const started = performance.now();

runScenario([
  ...connectStages(),
  once('Events tab', () => clickOn(byText('[role=tab]', 'Events')), () => Boolean(whereText())),
  press('.zenk-events-pane', 'Subscribe'),
  ['events arrive', () => severityCells().length >= 3],
  ['Where typed at 60 ms a key while events arrive, then Apply at once', () => typeThenApply()],
  ['Apply sent what the box showed, all of it', () => {
    if (typing.applied !== WHERE) {
      const ms = (list) => list.map((t) => t.toFixed(0)).join(' ');
      return `the box showed "${typing.applied}" when Apply was clicked (keys late by ${ms(typing.lateMs)} ms, handled in ${ms(typing.keyMs)} ms)`;
    }
    const state = $('.zenk-events-state')?.textContent ?? '';
    if (/Bad|not changed/.test(state)) return `Apply refused: ${state}`;
    return state.startsWith('Monitoring');
  }],
  // Events the server sent under the old filter may still be on their way: the table is cleared until three
  // events in a row pass the new one, which must happen within 12 s.
  ['only events of severity 500 and above', (() => {
    const clear = () => clickOn($('.zenk-events-pane button[aria-label="Clear"]'));
    let since = 0;
    let lastExcluded = '';
    return () => {
      const now = performance.now();
      if (!since) {
        since = now;
        clear();
        return false;
      }
      const severities = severityCells();
      if (severities.some((s) => s < 500)) {
        lastExcluded = severities.join(', ');
        if (now - since > 12000) return `an excluded event is still shown 12 s after Apply: ${lastExcluded}`;
        clear();
        return false;
      }
      return severities.length >= 3;
    };
  })()],
  shot('web-scenario-input-where-typed'),
  // History, opened well after the start: End is now, not the time the page mounted.
  expandNode(';s=Interop'),
  selectNode(';s=History'),
  once('History tab', () => clickOn(tabs().find((tab) => tab.textContent === 'History')), () => ($('.zenk-history-pane')?.textContent ?? '').includes('History of History')),
  ['End follows the clock', () => {
    const end = parseLocal(fieldInput('.zenk-history-pane', 'End')?.value ?? '');
    const mountedFor = performance.now() - started;
    if (mountedFor < 5000) return wait(5000 - mountedFor).then(() => false);
    return Math.abs(end - Date.now()) < 3000 || `End is ${localText(end)}, now is ${localText(Date.now())}`;
  }],
  // Another node while "Read all" runs: the old read ends, its pages do not land under the new node.
  selectNode(';s=HistoryLarge'),
  ['History of HistoryLarge', () => ($('.zenk-history-pane')?.textContent ?? '').includes('History of HistoryLarge')],
  typed('.zenk-history-pane', 'Start', localText(LARGE_START)),
  typed('.zenk-history-pane', 'End', localText(LARGE_START + 86_400_000)),
  typed('.zenk-history-pane', 'Page size', '50'),
  press('.zenk-history-pane', 'Read'),
  ['first page', () => summary().includes('50 values in 1 page · more values remain')],
  press('.zenk-history-pane', 'Read all'),
  selectNode(';s=History'),
  ['History of History', () => ($('.zenk-history-pane')?.textContent ?? '').includes('History of History')],
  ['the pages of HistoryLarge stay away', () => wait(1500)],
  ['no old values under the new name', () => {
    const text = summary();
    const next = byText('.zenk-history-pane button', 'Next page');
    if (!text.startsWith('0 values in 0 pages')) return `the summary says ${text}`;
    return (next && next.disabled) || 'Next page would go on with HistoryLarge';
  }],
  shot('web-scenario-input-history-node-change'),
], () => `Where applied as typed (slowest key ${Math.max(...typing.keyMs).toFixed(1)} ms), History End follows the clock, a node change ends the old read`, { triesPerStage: 600 });
