// Edits during the automatic retry survive two reconnects in a row: the Counter is monitored and the event item
// subscribed; the server ends (with-restarted-server.sh stops it at the first screenshot) and, while the workbench
// retries, the user changes the Counter's sampling in the item editor and applies a Where condition. The session
// comes back with both; the server then ends once more (the second screenshot) and the next session has them too.
const state = { counterId: '', eventsAtBack: 0 };
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const expand = (name) => {
  const row = rowNamed(name);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
};
const itemRows = () => $$('.zenk-monitoring-pane .zenk-monitored-item');
const cells = (row) => [...row.children].map((cell) => cell.textContent);
const COLUMN = { node: 1, status: 4, sampling: 8, updates: 12 };
const counterRow = () => itemRows().find((row) => row.children[COLUMN.node].textContent === state.counterId);
const field = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
const showTab = (name) => once(`${name} tab`, () => clickOn(byText('[role=tab]', name)), () => selectedTab() === name);
const button = () => $('.zenk-connection-button')?.textContent ?? '';
const eventsState = () => $('.zenk-events-state')?.textContent ?? '';
const eventCount = () => Number(($('.zenk-events-count')?.textContent ?? '').replace(/[^0-9].*$/, '')) || 0;
const severityCells = () => {
  const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)Severity$/.test(h.textContent.trim()));
  if (!header) return [];
  return $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${header.getAttribute('data-field')}"]`).map((cell) => Number(cell.textContent.trim()));
};
const CONDITION = '/Severity LESSTHAN {"UaType":5,"Value":600}';

/** The session is back and holds the edits: the Counter samples at 700 ms, the event item runs the condition. */
const editsHeld = (round) => [
  [`session back (${round})`, () => button() === 'Disconnect'],
  showTab('Monitoring'),
  [`the Counter samples at 700 ms (${round})`, () => {
    if ($('.zenk-monitoring-restoring') || $('.zenk-monitoring-restore-problems')) return false;
    const row = counterRow();
    if (!row) return 'the Counter row is gone';
    const c = cells(row);
    return (c[COLUMN.status].startsWith('Good') && c[COLUMN.sampling] === '700') || false;
  }],
  showTab('Events'),
  [`the event item restored with the condition (${round})`, () => {
    const text = eventsState();
    const where = $('.zenk-where-text')?.value ?? $('.zenk-where-text')?.textContent ?? '';
    // Said when the stage is about to time out: what the pane shows then.
    if ((state.tries = (state.tries ?? 0) + 1) > 700) return `the Events pane says "${text}", its Where box "${where}"`;
    if (/Bad|not restored/.test(text)) return `event item: ${text}`;
    if (!text.includes('restored after the connection was lost')) return false;
    if (where !== CONDITION) return `the Where box shows "${where}"`;
    state.tries = 0;
    state.eventsAtBack = eventCount();
    return true;
  }],
  [`only events below 600 arrive (${round})`, () => {
    if (eventCount() < state.eventsAtBack + 3) return false;
    // The table follows the newest events: those on screen are of this session.
    const severities = severityCells().slice(-3);
    return severities.every((s) => s < 600) || `an excluded event after the restore: ${severities.join(', ')}`;
  }],
];

runScenario([
  ...connectStages(),
  ['Objects expanded', () => expand('Objects') && Boolean(rowNamed('Interop'))],
  ['Interop expanded', () => expand('Interop') && Boolean(rowNamed('Counter'))],
  ['Counter found', () => ((state.counterId = rowNamed('Counter').dataset.nodeId), Boolean(state.counterId))],
  showTab('Monitoring'),
  ['Counter typed', () => (typeInto(field('.zenk-monitoring-pane', 'Node ids'), state.counterId), field('.zenk-monitoring-pane', 'Node ids').value === state.counterId)],
  once('add', () => clickOn($('.zenk-add-items')), () => Boolean(counterRow()) && cells(counterRow())[COLUMN.status].startsWith('Good')),
  subscribeEvents(),
  ['events arrive', () => eventsState().startsWith('Monitoring') && eventCount() >= 2],
  showTab('Monitoring'),
  shot('web-scenario-edits-retry-1-before'),

  // The server ends: the edits are made during the automatic retry.
  ['automatic retry', () => button() === 'Automatic Retry'],
  once('Counter selected', () => clickOn(counterRow()), () => Boolean($('.zenk-item-settings'))),
  ['sampling 700 typed', () => (typeInto(field('.zenk-item-settings', 'Sampling ms'), '700'), field('.zenk-item-settings', 'Sampling ms').value === '700')],
  once('item settings applied', () => {
    const apply = $('.zenk-apply-settings');
    if (!apply || apply.disabled) return false;
    clickOn(apply);
  }, () => Boolean($('.zenk-apply-restoring'))),
  showTab('Events'),
  ['condition typed', () => (typeInto($('.zenk-where-text'), CONDITION), !$('.zenk-where-error'))],
  once('condition applied', () => {
    const apply = $('.zenk-events-apply');
    if (!apply || apply.disabled) return false;
    clickOn(apply);
  }, () => eventsState().includes('with the new settings') || (button() === 'Disconnect' && eventsState().includes('restored'))),
  ...editsHeld('first reconnect'),
  shot('web-scenario-edits-retry-2-restored'),

  // The server ends once more: the next session has the edits too.
  ['automatic retry again', () => button() === 'Automatic Retry'],
  ...editsHeld('second reconnect'),
  shot('web-scenario-edits-retry-3-again'),
], 'edits made during the automatic retry held after two reconnects', { triesPerStage: 800 });
