// Subscriptions across a reconnect: the Counter (a node shortcut, so its trend is drawn) and an unknown node are
// monitored with their own sampling and queue, the event item with a minimum severity and a Where clause. The
// server then ends and comes back on the same port (with-restarted-server.sh stops it when the first screenshot
// appears): the automatic retry brings the session back, the item and the event item are re-created with the
// same settings, values and events flow again, the trend shows the gap, and the stale "refused" banner is gone.
// The user's Disconnect afterwards ends them as before.
const state = { counterId: '', eventsBefore: 0, updatesAfter: 0 };
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const expand = (name) => {
  const row = rowNamed(name);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
};
const itemRows = () => $$('.zenk-monitoring-pane .zenk-monitored-item');
const cells = (row) => [...row.children].map((cell) => cell.textContent);
const COLUMN = { name: 0, node: 1, value: 2, type: 3, status: 4, sampling: 8, queue: 9, deadband: 10, mode: 11, updates: 12 };
const counterRow = () => itemRows().find((row) => row.children[COLUMN.node].textContent === state.counterId);
const field = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
const showTab = (name) => once(`${name} tab`, () => clickOn(byText('[role=tab]', name)), () => selectedTab() === name);
const eventsState = () => $('.zenk-events-state')?.textContent ?? '';
const eventCount = () => Number(($('.zenk-events-count')?.textContent ?? '').replace(/[^0-9].*$/, '')) || 0;
const severityCells = () => {
  const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)Severity$/.test(h.textContent.trim()));
  if (!header) return [];
  return $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${header.getAttribute('data-field')}"]`).map((cell) => Number(cell.textContent.trim()));
};
const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(true), ms));
const counterSettings = () => {
  const row = counterRow();
  if (!row) return 'the Counter row is gone';
  const c = cells(row);
  return c[COLUMN.sampling] === '200' && c[COLUMN.queue] === '4' ? true : `the Counter shows sampling ${c[COLUMN.sampling]}, queue ${c[COLUMN.queue]}`;
};
// Pixels of the gap's marker colour in the trend canvas.
const gapPixels = () => {
  const canvas = $('.zenk-monitoring-pane .zenk-trend canvas');
  if (!canvas) return 0;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] === 0x8f && data[i + 1] === 0x56 && data[i + 2] === 0 && data[i + 3] === 255) ++count;
  return count;
};

runScenario([
  ...connectStages(),
  ['Objects expanded', () => expand('Objects') && Boolean(rowNamed('Interop'))],
  ['Interop expanded', () => expand('Interop') && Boolean(rowNamed('Counter'))],
  once('Counter a shortcut', () => {
    clickOn(rowNamed('Counter'));
    if (!$('.zenk-shortcut-toggle')) return false;
    state.counterId = rowNamed('Counter').dataset.nodeId;
    clickOn($('.zenk-shortcut-toggle'));
  }, () => $('.zenk-shortcut-toggle')?.getAttribute('aria-pressed') === 'true'),
  showTab('Monitoring'),
  ['own sampling and queue', () => {
    typeInto(field('.zenk-add-settings', 'Sampling ms'), '200');
    typeInto(field('.zenk-add-settings', 'Queue'), '4');
    typeInto(field('.zenk-monitoring-pane', 'Node ids'), `${state.counterId}\nns=1;s=NoSuchNode`);
    return field('.zenk-add-settings', 'Queue').value === '4';
  }],
  once('add', () => clickOn($('.zenk-add-items')), () => itemRows().length === 2 && Boolean(counterRow())),
  ['Counter values arrive', () => {
    const row = counterRow();
    return Boolean(row) && cells(row)[COLUMN.status].startsWith('Good') && Number(cells(row)[COLUMN.updates]) >= 3;
  }],
  ['Counter with its settings', counterSettings],
  ['the unknown node refused in a banner', () => ($('.zenk-monitoring-error')?.textContent ?? '').includes('1 of 2 items were refused')],
  showTab('Events'),
  ['own severity and condition', () => {
    typeInto(field('.zenk-events-pane', 'Min. severity'), '500');
    typeInto($('.zenk-where-text'), '/Severity LESSTHAN {"UaType":5,"Value":800}');
    return field('.zenk-events-pane', 'Min. severity').value === '500' && !$('.zenk-where-error');
  }],
  once('subscribe', () => {
    const button = $('.zenk-events-apply');
    if (button.disabled) return false;
    clickOn(button);
  }, () => {
    if (/Bad|not created/.test(eventsState())) return `item refused: ${eventsState()}`;
    return eventsState().startsWith('Monitoring');
  }),
  ['events of severity 500 and 700 only', () => {
    const severities = severityCells();
    if (severities.some((s) => s !== 500 && s !== 700)) return `an excluded event is shown: ${severities.join(', ')}`;
    return severities.includes(500) && severities.includes(700);
  }],
  showTab('Monitoring'),
  ['trend drawn', async () => (await wait(2000)) && Boolean($('.zenk-monitoring-pane .zenk-trend canvas'))],
  shot('web-scenario-reconnect-1-before'),

  // The server ends now: everything stays, marked as being restored.
  ['connection lost, items kept', () => {
    if (!$('.zenk-monitoring-restoring')) return false;
    if (itemRows().length !== 2) return `${itemRows().length} rows while the connection is lost`;
    return ($('.zenk-connection-button')?.textContent ?? '') === 'Automatic Retry';
  }],
  ['the stale refused banner is gone', () => (!$('.zenk-monitoring-error') ? true : `banner: ${$('.zenk-monitoring-error').textContent}`)],
  shot('web-scenario-reconnect-2-lost'),
  showTab('Events'),
  ['the Events pane says the connection was lost', () => {
    const text = eventsState();
    if (text.includes('The server ended the event item')) return `the pane says: ${text}`;
    return text.includes('The connection was lost') || text.includes('restored after the connection was lost');
  }],
  ['event count before', () => ((state.eventsBefore = eventCount()), true)],

  // The automatic retry brings the session back: the item and the event item come back with their settings.
  ['session back', () => ($('.zenk-connection-button')?.textContent ?? '') === 'Disconnect'],
  showTab('Monitoring'),
  ['items restored', () => {
    if ($('.zenk-monitoring-restoring')) return false;
    const row = counterRow();
    if (!row) return 'the Counter row is gone';
    if (!cells(row)[COLUMN.status].startsWith('Good')) return false;
    state.updatesAfter = Number(cells(row)[COLUMN.updates]);
    return true;
  }],
  ['Counter with the same settings', counterSettings],
  ['Counter values flow again', () => Number(cells(counterRow())[COLUMN.updates]) >= state.updatesAfter + 5],
  ['the unknown node is still refused, named in place', () => {
    const row = itemRows().find((r) => r.children[COLUMN.node].textContent === 'ns=1;s=NoSuchNode');
    return Boolean(row) || 'the refused row is gone';
  }],
  ['the trend shows the gap', () => gapPixels() > 50 || false],
  shot('web-scenario-reconnect-3-restored'),
  showTab('Events'),
  ['event item restored', () => {
    const text = eventsState();
    if (/Bad|not restored/.test(text)) return `event item: ${text}`;
    return text.startsWith('Monitoring') && text.includes('restored after the connection was lost');
  }],
  ['events flow again with the same filter', () => {
    if (eventCount() < state.eventsBefore + 2) return false;
    const severities = severityCells();
    return severities.every((s) => s === 500 || s === 700) || `an excluded event after the restore: ${severities.join(', ')}`;
  }],
  shot('web-scenario-reconnect-4-events'),

  // The user's Disconnect is no reconnect: the items and the event item end, and nobody blames the server.
  once('Disconnect', () => clickOn($('.zenk-connection-button')), () => ($('.zenk-connection-button')?.textContent ?? '') === 'Connect'),
  ['the items ended with the session', () => (itemRows().length === 0 && ($('.zenk-empty-pane')?.textContent ?? '').includes('Connect to an OPC UA server')) || false],
  showTab('Events'),
  ['the event item ended with the session', () => {
    const text = eventsState();
    if (/server ended|connection was lost/.test(text)) return `the pane says: ${text}`;
    return text.includes('Connect to a server to receive events');
  }],
], 'monitored items and the event item came back with their settings after the server restarted', { triesPerStage: 800 });
