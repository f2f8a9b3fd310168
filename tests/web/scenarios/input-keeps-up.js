// The page keeps up with its user against the shared node-opcua server: the Where text typed at 60 ms a key
// while events stream in, then Apply at once, and so every box whose text a button sends (node ids, browse path,
// a value, a method argument, the endpoint URL), each button sending all of what was typed; History opened long after the start reads up to now; another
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
// The click on the button is pressed 60 ms after the last key, without waiting for the page to render anything;
// like every input event it queues behind the keys the window still holds, so it never comes before a key pressed
// earlier. A key still waiting at the click's time shows in the lateness a failure reports. Each box's typing is
// kept under its name: how late each key came, how long the page took with it, what the box showed at the click.
const typings = {};
function typeThenClick(name, box, text, button) {
  const typing = (typings[name] = { keyMs: [], lateMs: [], shown: null });
  const start = performance.now();
  return new Promise((resolve) => {
    let i = 0;
    let clickDue = false;
    const click = () => {
      typing.shown = box.value;
      clickOn(button());
      setTimeout(() => resolve(true), 300);
    };
    const key = () => {
      const began = performance.now();
      typing.lateMs.push(began - (start + i * 60));
      typeInto(box, text.slice(0, ++i));
      typing.keyMs.push(performance.now() - began);
      if (i < text.length) setTimeout(key, Math.max(0, start + i * 60 - performance.now()));
      else if (clickDue) click();
    };
    key();
    setTimeout(() => {
      if (i < text.length) clickDue = true;
      else click();
    }, text.length * 60);
  });
}
const ms = (list) => list.map((t) => t.toFixed(0)).join(' ');
/** The failure text of a box whose button sent something else than `text`. */
const sentOther = (name, sent, text) => {
  const typing = typings[name];
  return `${name}: the button sent "${sent}", typed "${text}"; the box showed "${typing.shown}" at the click (keys late by ${ms(typing.lateMs)} ms, handled in ${ms(typing.keyMs)} ms)`;
};
const WHERE = '/Severity >= 500';
const typeThenApply = () => typeThenClick('Where', whereText(), WHERE, () => $('.zenk-events-apply'));

// The other boxes whose text a button sends, typed the same way while the events stream in.
const nodeIdsBox = () => $('.zenk-add-node-ids textarea');
const counterId = () => treeRow(';s=Counter')?.dataset.nodeId ?? '';
const monitoredIds = () => $$('.zenk-monitored-item').map((row) => row.children[1]?.textContent ?? '');
const BROWSE_PATH = '/0:Server/0:ServerStatus/0:State';
const valueBox = () => $('.zenk-value-editor input:not([role=switch])');
const VALUE = `${Date.now() % 100000}.5625`;
const callInputs = () => $$('.zenk-method-call input:not([type=checkbox])');
const [FIRST, SECOND] = ['1000.5', '2.0625'];
const urlBox = () => fieldInput('.zenk-connection-dialog', 'Endpoint URL');
const dialogText = () => $('.zenk-connection-dialog')?.textContent ?? '';
const boxStages = () => [
  ['Monitoring tab', () => openTab('Monitoring') && Boolean(nodeIdsBox()) && Boolean(counterId())],
  ['node id typed at 60 ms a key, then Add at once', () => typeThenClick('Node ids', nodeIdsBox(), counterId(), () => $('.zenk-add-items'))],
  ['Add sent the whole node id', () => {
    const ids = monitoredIds();
    const other = ids.find((id) => id !== counterId());
    if (other !== undefined) return sentOther('Node ids', other, counterId());
    const row = $$('.zenk-monitored-item')[0];
    if (/Bad\w+/.test(row?.textContent ?? '')) return `the Counter item was refused: ${row.textContent}`;
    return ids.length === 1 && /Good/.test(row.textContent);
  }],
  ['Explore tab', () => openTab('Explore') && Boolean($('.zenk-browse-path-text input'))],
  ['browse path typed at 60 ms a key, then Resolve at once', () => typeThenClick('Browse path', $('.zenk-browse-path-text input'), BROWSE_PATH, () => $('.zenk-browse-path-resolve'))],
  ['Resolve sent the whole path', () => {
    const outcome = $('.zenk-browse-path-outcome')?.textContent ?? '';
    if (/Bad\w+/.test(outcome)) return sentOther('Browse path', `a path answered ${outcome}`, BROWSE_PATH);
    return outcome.includes('i=2259') && treeRow(';i=2259')?.getAttribute('aria-selected') === 'true';
  }],
  expandNode(';s=Scenario'),
  selectNode(';s=Scenario.Double'),
  detailTab('Value'),
  ['Double read', () => Boolean(valueBox())],
  ['value typed at 60 ms a key, then Write at once', () => typeThenClick('Value', valueBox(), VALUE, () => byText('.zenk-value-editor button', 'Write'))],
  ['Write answered', () => statusIn('.zenk-write-outcome')],
  once('Read again', () => clickOn(byText('.zenk-value-editor button', 'Read again')), () => {
    if ($('.zenk-write-outcome') || !valueBox()) return false;
    const read = valueBox().value;
    return Number(read) === Number(VALUE) || sentOther('Value', read, VALUE);
  }),
  once('Scenario folded', () => clickOn(treeRow(';s=Scenario').firstElementChild), () => treeRow(';s=Scenario')?.getAttribute('aria-expanded') === 'false'),
  expandNode(';s=Methods'),
  selectNode(';s=Methods.Add'),
  detailTab('Call'),
  ['Add: signature', () => callInputs().length === 2],
  ['first argument', () => {
    typeInto(callInputs()[0], FIRST);
    return callInputs()[0].value === FIRST;
  }],
  ['second argument typed at 60 ms a key, then Call at once', () => typeThenClick('Method argument', callInputs()[1], SECOND, () => byText('.zenk-method-call button', 'Call'))],
  ['Call sent both arguments whole', () => {
    const outcome = $$('.zenk-method-call .zenk-call-outcome').map((element) => element.textContent).join(' ');
    const text = $('.zenk-method-call')?.textContent ?? '';
    if (/Bad\w+/.test(outcome)) return `the call failed: ${outcome}`;
    if (!outcome.includes('Good')) return false;
    const sum = Number(FIRST) + Number(SECOND);
    return text.includes(String(sum)) || sentOther('Method argument', `a sum other than ${sum}: ${text}`, SECOND);
  }],
  once('connection dialog', () => clickOn($('.zenk-connection-settings')), () => Boolean(urlBox())),
  ['URL cleared', () => {
    typeInto(urlBox(), '');
    return urlBox().value === '';
  }],
  ['URL typed at 60 ms a key, then Get endpoints at once', () => typeThenClick('Endpoint URL', urlBox(), endpointUrl, () => byText('.zenk-connection-dialog button', 'Get endpoints'))],
  ['Get endpoints sent the whole URL', (() => {
    let since = 0;
    return () => {
      since ||= performance.now();
      const error = $('.zenk-dialog-error')?.textContent ?? '';
      if (error) return sentOther('Endpoint URL', `a URL answered ${error}`, endpointUrl);
      if ($$('.zenk-connection-dialog .MuiInputLabel-root').some((label) => label.textContent === 'Endpoint')) return true;
      return performance.now() - since < 15000 ? false : `no endpoints 15 s after Get endpoints: ${dialogText()}`;
    };
  })()],
  shot('web-scenario-input-boxes'),
  once('dialog cancelled', () => clickOn(byText('.zenk-connection-dialog button', 'Cancel')), () => !$('.zenk-connection-dialog') && !dialogText()),
];

const LARGE_START = Date.UTC(2024, 1, 1);
const started = performance.now();

runScenario([
  ...connectStages(),
  once('Events tab', () => clickOn(byText('[role=tab]', 'Events')), () => Boolean(whereText())),
  press('.zenk-events-pane', 'Subscribe'),
  ['events arrive', () => severityCells().length >= 3],
  ['Where typed at 60 ms a key while events arrive, then Apply at once', () => typeThenApply()],
  ['Apply sent what the box showed, all of it', () => {
    const typing = typings.Where;
    if (typing.shown !== WHERE)
      return `the box showed "${typing.shown}" when Apply was clicked (keys late by ${ms(typing.lateMs)} ms, handled in ${ms(typing.keyMs)} ms)`;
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
  ...boxStages(),
], () => {
  const slowest = Object.entries(typings).map(([name, t]) => `${name} ${Math.max(...t.keyMs).toFixed(1)} ms`).join(', ');
  return `Where and every box a button sends applied as typed (slowest key: ${slowest}), History End follows the clock, a node change ends the old read`;
}, { triesPerStage: 600 });
